"""The header fields ctkit writes after the module has saved a file: the
name, and physical sizes in inches that read back as a given resolution."""

import math

_DIGITS = 13


def resolution_from_field(pixels, field):
    """pixels / the field's inches, truncated, as a reader computes it; None
    when the field holds no number, 0, or no 32-bit result."""
    try:
        inches = float(field[1:1 + _DIGITS].decode("ascii"))
    except ValueError:
        return None
    if inches == 0.0:
        return None
    value = float(pixels & 0xFFFFFFFF) / inches
    if not (-2147483649.0 < value < 2147483648.0):
        return None
    return int(value)


def _plain(mantissa, decimals):
    digits = "%0*d" % (decimals + 1, mantissa)
    integer = len(digits) - decimals
    if decimals == 0:
        text = digits
    else:
        # ".5" reads as 0.5 and saves a character below 1.
        drop_zero = integer == 1 and digits[0] == "0" and len(digits) + 1 > _DIGITS
        text = ("" if drop_zero else digits[:integer]) + "." + digits[integer:]
    if len(text) > _DIGITS:
        return None
    return "0" * (_DIGITS - len(text)) + text


def _exponent(mantissa, exponent):
    text = "%dE%+03d" % (mantissa, exponent)
    return text if len(text) == _DIGITS else None


def _search(scaled, pixels, ppi, format_text):
    if not (1.0 <= scaled < 1e15):
        return None
    ideal = math.floor(scaled)
    for step in (0, 1, -1, 2, -2, 3, -3):
        candidate = ideal + step
        if candidate <= 0:
            continue
        text = format_text(candidate)
        if text is None:
            continue
        field = b"+" + text.encode("ascii")
        if resolution_from_field(pixels, field) == ppi:
            return field
    return None


def size_field_for(pixels, ppi):
    """14 bytes, "+" and 13 characters of inches, that read back as `ppi`
    for `pixels` pixels: the most precise plain decimal that fits, else an
    integer with an exponent; None when no field does."""
    if pixels <= 0 or ppi <= 0:
        return None
    inches = float(pixels) / float(ppi)
    integer_digits = 0 if inches < 1.0 else math.floor(math.log10(inches)) + 1
    decimals = _DIGITS - 1 - integer_digits
    if decimals >= 0:
        field = _search(inches * math.pow(10.0, decimals), pixels, ppi,
                        lambda m: _plain(m, decimals))
        if field is not None:
            return field
    exponent = math.floor(math.log10(inches)) - 8
    return _search(inches / math.pow(10.0, exponent), pixels, ppi, lambda m: _exponent(m, exponent))


def patch(path, name, fields):
    """Writes `name` (cut to 80 bytes, zero-padded) into the name field and,
    with (height, width) size fields, inches as the units and those sizes."""
    with open(path, "r+b") as file:
        file.seek(0)
        file.write(name[:80].ljust(80, b"\0"))
        if fields is not None:
            file.seek(1024)
            file.write(b"\x01")
            file.seek(1028)
            file.write(fields[0])
            file.seek(1042)
            file.write(fields[1])
