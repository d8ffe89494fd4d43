/* Text built-ins in a loop: upper case, a part, a length and a search, 1,000,000 rounds. */
s = "The quick brown fox jumps over the lazy dog"
n = 0
do i = 1 to 1000000
   u = translate(s)
   w = substr(u, 5, 5)
   n = n + length(w) + pos("FOX", u)
end
say n
