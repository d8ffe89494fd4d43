' A For loop building a string of 20,000 numbers.
s = ""
For i = 1 To 20000
   s = s & i & ","
Next
WScript.Echo Len(s)
