' An array filled and then read in a loop: 10,000 cells, 300 passes.
Dim a(9999)
For i = 0 To 9999
   a(i) = i * 2
Next
t = 0
For r = 1 To 300
   For i = 0 To 9999
      t = t + a(i) Mod 7
   Next
Next
WScript.Echo t
