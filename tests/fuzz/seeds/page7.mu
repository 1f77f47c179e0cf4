>Café Menu
#!fg=Tabcdef
a   b
 ------
`B333x
`B333

______
a  b
