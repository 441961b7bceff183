#!/usr/bin/env python3
"""Re-encodes a DER file in BER with indefinite lengths.

Every constructed element (SEQUENCE, SET, context tags, ...) gets the
indefinite length form 0x80 and an end-of-contents marker 00 00; primitive
elements are copied unchanged. This is the shape of PKCS#12 files exported by
Windows. Usage: ber_encode.py IN.der OUT.ber
"""
import sys


def read_element(data, pos):
    """Returns (tag, content_start, content_end) of the DER element at pos."""
    if pos + 2 > len(data):
        raise ValueError("truncated element at %d" % pos)
    tag = data[pos]
    if tag & 0x1F == 0x1F:
        raise ValueError("multi-byte tags are not supported")
    length = data[pos + 1]
    start = pos + 2
    if length == 0x80:
        raise ValueError("input is already indefinite at %d" % pos)
    if length > 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    end = start + length
    if end > len(data):
        raise ValueError("truncated content at %d" % pos)
    return tag, start, end


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


def to_ber(data, pos=0, end=None):
    end = len(data) if end is None else end
    out = bytearray()
    while pos < end:
        tag, start, stop = read_element(data, pos)
        if tag & 0x20:
            out += bytes([tag, 0x80]) + to_ber(data, start, stop) + b"\x00\x00"
        else:
            out += bytes([tag]) + encode_length(stop - start) + data[start:stop]
        pos = stop
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: ber_encode.py IN.der OUT.ber")
    with open(sys.argv[1], "rb") as f:
        der = f.read()
    with open(sys.argv[2], "wb") as f:
        f.write(to_ber(der))


if __name__ == "__main__":
    main()
