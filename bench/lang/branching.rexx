/* Switch and If branching in a loop, 1,000,000 rounds. */
a = 0
b = 0
do i = 1 to 1000000
   select
      when i // 4 = 0 then a = a + 1
      when i // 4 = 1 then a = a + 2
      when i // 4 = 2 then b = b + 1
      otherwise b = b + 3
   end
   if i // 3 = 0 then
      a = a + b // 5
   else
      b = b + 1
end
say a + b
