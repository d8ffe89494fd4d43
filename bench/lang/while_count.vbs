' A counting While loop with integer arithmetic, 3,000,000 rounds.
i = 0
sum = 0
Do While i < 3000000
   i = i + 1
   sum = sum + i Mod 7
Loop
WScript.Echo sum
