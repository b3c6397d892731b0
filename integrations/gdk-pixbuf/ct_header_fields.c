/*
 * Finds a 13-character decimal that gives back a wanted resolution when a reader divides the
 * pixels by it and truncates. Candidates come from the ideal size in inches, first as plain
 * decimals, then with an exponent, and each is read back through CtResolutionFromField before it
 * is accepted. On failure the output field may still hold a rejected candidate.
 */
#include "ct_header_fields.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kDigits = CT_SIZE_FIELD_LENGTH - 1 };

bool CtResolutionFromField(int32_t pixels, const char field[CT_SIZE_FIELD_LENGTH], int32_t* ppi) {
  char text[kDigits + 1];
  /* The first character is skipped unread, so a sign there has no effect. */
  memcpy(text, field + 1, kDigits);
  text[kDigits] = '\0';
  char* end = NULL;
  const double inches = strtod(text, &end);
  if (end == text || inches == 0.0) return false;
  /* A negative count divides as its unsigned value: -1 counts as 4294967295. */
  const double value = (double)(uint32_t)pixels / inches;
  /* The negated test also rejects NaN, and the open bounds admit 2147483647.9, which truncates to
     fit. */
  if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
  *ppi = (int32_t)value;
  return true;
}

/* `mantissa` × 10^-decimals as exactly 13 characters of plain decimal with
 * leading zeros; false when it does not fit. */
static bool PlainText(uint64_t mantissa, int decimals, char out[kDigits + 1]) {
  char digits[32];
  /* Padding to decimals + 1 digits guarantees one before the point: 5 with 3 decimals gives
     "0005", then "0.005". */
  const int count = snprintf(digits, sizeof digits, "%0*llu", decimals + 1, (unsigned long long)mantissa);
  const int integer = count - decimals;
  char text[40];
  size_t length = 0;
  if (decimals == 0) {
    memcpy(text, digits, (size_t)count);
    length = (size_t)count;
  } else {
    /* ".5" reads as 0.5 and saves a character below 1. */
    const bool drop_zero = integer == 1 && digits[0] == '0' && count + 1 > kDigits;
    if (!drop_zero) {
      memcpy(text, digits, (size_t)integer);
      length = (size_t)integer;
    }
    text[length++] = '.';
    memcpy(text + length, digits + integer, (size_t)decimals);
    length += (size_t)decimals;
  }
  if (length > kDigits) return false;
  memset(out, '0', kDigits - length);
  memcpy(out + (kDigits - length), text, length);
  out[kDigits] = '\0';
  return true;
}

/* `mantissa` × 10^exponent as digits and "E-nn"; false when not 13 characters. */
static bool ExponentText(uint64_t mantissa, int exponent, char out[kDigits + 1]) {
  char text[40];
  /* The sign and at least two exponent digits take four characters with the E, leaving nine for
     the mantissa. */
  snprintf(text, sizeof text, "%lluE%+03d", (unsigned long long)mantissa, exponent);
  if (strlen(text) != kDigits) return false;
  memcpy(out, text, kDigits + 1);
  return true;
}

/* Tries the representable neighbours of the ideal mantissa, nearest first. */
static bool Search(double scaled, int32_t pixels, int32_t ppi, bool plain, int scale,
                   char field[CT_SIZE_FIELD_LENGTH]) {
  /* Below 1e15 a double still holds whole numbers exactly, so the cast and the steps lose nothing. */
  if (!(scaled >= 1.0 && scaled < 1e15)) return false;
  const int64_t ideal = (int64_t)floor(scaled);
  /* The rounded-down size goes first because a slightly small divisor lifts the quotient above
     `ppi`, where truncation restores it: 100 / .333333333333 gives 300, one step up gives 299. */
  static const int kSteps[] = {0, 1, -1, 2, -2, 3, -3};
  for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
    const int64_t candidate = ideal + kSteps[i];
    if (candidate <= 0) continue;
    char text[kDigits + 1];
    const bool made = plain ? PlainText((uint64_t)candidate, scale, text)
                            : ExponentText((uint64_t)candidate, scale, text);
    if (!made) continue;
    field[0] = '+';
    memcpy(field + 1, text, kDigits);
    int32_t back = 0;
    if (CtResolutionFromField(pixels, field, &back) && back == ppi) return true;
  }
  return false;
}

bool CtSizeFieldFor(int32_t pixels, int32_t ppi, char field[CT_SIZE_FIELD_LENGTH]) {
  if (pixels <= 0 || ppi <= 0) return false;
  const double inches = (double)pixels / (double)ppi;
  const int integer_digits = inches < 1.0 ? 0 : (int)floor(log10(inches)) + 1;
  /* One character goes to the point: 3000 pixels at 300 ppi are 10 inches, so 10 decimals and
     "10.0000000000". */
  const int decimals = kDigits - 1 - integer_digits;
  if (decimals >= 0 && Search(inches * pow(10.0, decimals), pixels, ppi, true, decimals, field)) {
    return true;
  }
  /* Keeps nine significant digits for tiny sizes, where plain decimals lose theirs to leading
     zeros: 0.001 becomes "100000000E-11". */
  const int exponent = (int)floor(log10(inches)) - 8;
  return Search(inches / pow(10.0, exponent), pixels, ppi, false, exponent, field);
}
