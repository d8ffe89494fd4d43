' Switch and If branching in a loop, 1,000,000 rounds.
a = 0
b = 0
For i = 1 To 1000000
   Select Case i Mod 4
      Case 0
         a = a + 1
      Case 1
         a = a + 2
      Case 2
         b = b + 1
      Case 3
         b = b + 3
   End Select
   If i Mod 3 = 0 Then
      a = a + b Mod 5
   Else
      b = b + 1
   End If
Next
WScript.Echo a + b
