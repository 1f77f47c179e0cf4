`<name`Ann>`<?|agree|yes|*`>I agree
`[Send`/page/x.mu`name|agree|k=v]
`{/page/part.mu`30`user|*}
