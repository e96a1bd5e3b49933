"""Writes an animated cursor (.ani) from cursor or icon files, chunk by chunk, for the tests:

    make_ani.py OUT FRAME... [--rates 6,12,...] [--sequence 0,1,0] [--title T] [--default 6]
                [--spoil truncate|odd-pad|step-beyond|list-in-list|not-icon]

Each FRAME file is stored whole in an "icon" chunk of the LIST "fram"; the header ("anih") has
the flag for icon frames, and for a sequence when one is given. --spoil breaks the file in one
way that a reader must refuse.
"""
import argparse
import struct


def chunk(name, data):
    return name + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("frames", nargs="+")
    parser.add_argument("--rates")
    parser.add_argument("--sequence")
    parser.add_argument("--title")
    parser.add_argument("--default", type=int, default=6)
    parser.add_argument("--spoil")
    args = parser.parse_args()
    frames = [open(path, "rb").read() for path in args.frames]
    if args.spoil == "not-icon":
        frames[-1] = b"BM" + frames[-1][2:]
    sequence = [int(v) for v in args.sequence.split(",")] if args.sequence else None
    steps = len(sequence) if sequence else len(frames)
    if args.spoil == "step-beyond":
        sequence = (sequence or list(range(steps)))[:-1] + [len(frames) + 2]
    flags = 1 | (2 if sequence else 0)
    body = b"ACON"
    if args.title:
        body += chunk(b"LIST", b"INFO" + chunk(b"INAM", args.title.encode() + b"\0"))
    body += chunk(b"anih", struct.pack("<9I", 36, len(frames), steps, 0, 0, 0, 1, args.default, flags))
    if args.rates:
        body += chunk(b"rate", b"".join(struct.pack("<I", int(v)) for v in args.rates.split(",")))
    if sequence:
        body += chunk(b"seq ", b"".join(struct.pack("<I", v) for v in sequence))
    icons = b"".join(chunk(b"icon", frame) for frame in frames)
    if args.spoil == "list-in-list":
        icons += chunk(b"LIST", b"INFO")
    body += chunk(b"LIST", b"fram" + icons)
    data = chunk(b"RIFF", body)
    if args.spoil == "truncate":
        data = data[:-40]
    if args.spoil == "odd-pad":
        data = data + b"junk" + struct.pack("<I", 3) + b"abc"
        data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    open(args.out, "wb").write(data)


if __name__ == "__main__":
    main()
