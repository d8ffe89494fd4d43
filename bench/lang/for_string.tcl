# A For loop building a string of 20,000 numbers.
set s ""
for {set i 1} {$i <= 20000} {incr i} {
   set s $s$i,
}
puts [string length $s]
