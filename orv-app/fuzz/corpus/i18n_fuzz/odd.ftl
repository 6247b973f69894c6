# junk and odd entries
-term = Lumivo
a = { $n ->
    [one] One
   *[other] Many
}
b = x } y
c={$x}
d = Text
    .title = T
#nospace
ok = fine { $v }
