/*
 * Collects digits lowest first, then copies them out reversed after the padding: 7 with min_digits
 * 3 gives 007.
 */
#include "common/number.h"

int decimal_digits(uint32_t value, char* out, int min_digits) {
  char reversed[10];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  int length = 0;
  for (int pad = min_digits - n; pad > 0; --pad) out[length++] = '0';
  while (n > 0) out[length++] = reversed[--n];
  return length;
}
