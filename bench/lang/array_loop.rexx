/* An array filled and then read in a loop: 10,000 cells, 300 passes. */
do i = 0 to 9999
   a.i = i * 2
end
t = 0
do r = 1 to 300
   do i = 0 to 9999
      t = t + a.i // 7
   end
end
say t
