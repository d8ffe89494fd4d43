/* A counting loop with integer arithmetic, 1,000,000 rounds. */
i = 0
sum = 0
do while i < 1000000
   i = i + 1
   sum = sum + i // 7
end
say sum
