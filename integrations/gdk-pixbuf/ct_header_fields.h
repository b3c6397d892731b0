/*
 * The physical-size fields of a Scitex CT header, chosen so that a reader
 * gets back exactly the resolution a writer was given.
 */
#ifndef CTKIT_GDK_PIXBUF_CT_HEADER_FIELDS_H
#define CTKIT_GDK_PIXBUF_CT_HEADER_FIELDS_H

#include <stdbool.h>
#include <stdint.h>

/* "+" and 13 characters of a decimal number of inches; no terminator. */
#define CT_SIZE_FIELD_LENGTH 14

/* The resolution a reader computes: pixels ÷ the field's inches, truncated;
 * false when the field holds no number, 0, or the result is no 32-bit
 * number. */
bool CtResolutionFromField(int32_t pixels, const char field[CT_SIZE_FIELD_LENGTH], int32_t* ppi);

/* A size field for `pixels` pixels at `ppi` pixels per inch that reads back
 * as exactly `ppi`: the most precise plain decimal that fits, or an integer
 * with an exponent. False when none of 13 characters does. */
bool CtSizeFieldFor(int32_t pixels, int32_t ppi, char field[CT_SIZE_FIELD_LENGTH]);

#endif
