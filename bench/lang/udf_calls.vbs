' A function called 1,000,000 times.
Function add3(a, b, c)
   add3 = a + b + c
End Function
t = 0
For i = 1 To 1000000
   t = add3(t, i, 1) Mod 1000000
Next
WScript.Echo t
