# A counting While loop with integer arithmetic, 3,000,000 rounds.
set i 0
set sum 0
while {$i < 3000000} {
   incr i
   set sum [expr {$sum + $i % 7}]
}
puts $sum
