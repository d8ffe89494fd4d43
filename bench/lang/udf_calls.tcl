# A user-defined function called 1,000,000 times.
proc add3 {a b c} {
   return [expr {$a + $b + $c}]
}
set t 0
for {set i 1} {$i <= 1000000} {incr i} {
   set t [expr {[add3 $t $i 1] % 1000000}]
}
puts $t
