/* The least a program's start can cost: the baseline of tonalign's start. */
int main(void) {
  return 0;
}
