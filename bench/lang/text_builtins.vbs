' Text built-ins in a loop: upper case, a part, a length and a search, 1,000,000 rounds.
s = "The quick brown fox jumps over the lazy dog"
n = 0
For i = 1 To 1000000
   u = UCase(s)
   w = Mid(u, 5, 5)
   n = n + Len(w) + InStr(u, "FOX")
Next
WScript.Echo n
