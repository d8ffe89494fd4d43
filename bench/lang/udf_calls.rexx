/* A function called 1,000,000 times. */
t = 0
do i = 1 to 1000000
   t = add3(t, i, 1) // 1000000
end
say t
exit
add3: procedure
   parse arg a, b, c
   return a + b + c
