#!bg=004
#!fg=ff0
`->Section
text
>>Sub
`=
literal `! text
`=
│ menu │
