# Switch and If branching in a loop, 1,000,000 rounds.
set a 0
set b 0
for {set i 1} {$i <= 1000000} {incr i} {
   switch [expr {$i % 4}] {
      0 { incr a 1 }
      1 { incr a 2 }
      2 { incr b 1 }
      3 { incr b 3 }
   }
   if {$i % 3 == 0} {
      set a [expr {$a + $b % 5}]
   } else {
      incr b
   }
}
puts [expr {$a + $b}]
