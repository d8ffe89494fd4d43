# A counting While loop with integer arithmetic, 1,000,000 rounds.
set i 0
set sum 0
while {$i < 1000000} {
   incr i
   set sum [expr {$sum + $i % 7}]
}
puts $sum
