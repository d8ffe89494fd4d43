/* A counting loop with integer arithmetic, 3,000,000 rounds. */
i = 0
sum = 0
do while i < 3000000
   i = i + 1
   sum = sum + i // 7
end
say sum
