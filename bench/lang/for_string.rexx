/* A loop building a string of 20,000 numbers. */
s = ""
do i = 1 to 20000
   s = s || i || ","
end
say length(s)
