/* resfixture.c: a program that does nothing; the tests read and change its
   icon and version resources. */
int main(void) { return 0; }
