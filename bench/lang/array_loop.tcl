# An array filled and then read in a loop: 10,000 cells, 300 passes.
for {set i 0} {$i <= 9999} {incr i} {
   set a($i) [expr {$i * 2}]
}
set t 0
for {set r 1} {$r <= 300} {incr r} {
   for {set i 0} {$i <= 9999} {incr i} {
      set t [expr {$t + $a($i) % 7}]
   }
}
puts $t
