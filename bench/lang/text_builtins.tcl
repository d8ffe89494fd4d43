# Text built-ins in a loop: upper case, a part, a length and a search, 1,000,000 rounds.
set s "The quick brown fox jumps over the lazy dog"
set n 0
for {set i 1} {$i <= 1000000} {incr i} {
   set u [string toupper $s]
   set w [string range $u 4 8]
   set n [expr {$n + [string length $w] + [string first "FOX" $u] + 1}]
}
puts $n
