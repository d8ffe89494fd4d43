' A counting While loop with integer arithmetic, 1,000,000 rounds.
i = 0
sum = 0
Do While i < 1000000
   i = i + 1
   sum = sum + i Mod 7
Loop
WScript.Echo sum
