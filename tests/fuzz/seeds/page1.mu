>Intro`:top
`c`!Hello`!
-
`t
| a | b |
|:--|--:|
| c | d |
`t
`[Home`:/page/index.mu]
