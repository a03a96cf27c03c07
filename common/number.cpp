/*
 * Peels decimal digits off lowest first into a scratch array, then writes them out reversed.
 */
#include "common/number.h"

int decimal_digits(uint64_t value, char* out, int min_digits) {
  char reversed[max_decimal_digits];
  int n = 0;
  // The body runs before the test, so 0 still yields one digit.
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  int length = 0;
  // 7 with min_digits 3 pads twice: "007".
  for (int pad = min_digits - n; pad > 0; --pad) out[length++] = '0';
  while (n > 0) out[length++] = reversed[--n];
  return length;
}

void append_decimal(Text& text, uint64_t value) {
  char digits[max_decimal_digits];
  const int n = decimal_digits(value, digits);
  for (int i = 0; i < n; ++i) append_char(text, static_cast<unsigned char>(digits[i]));
}
