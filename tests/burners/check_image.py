#!/usr/bin/env python3
"""Checks of a CD image (.bin of raw 2352-byte sectors, sector i = LBA i) written by the
burning programs onto the virtual recorder, independent of the recorder's own encoder:
the ECMA-130 sync pattern, header, EDC (clause 14.3) and P/Q parity (Annex A) are checked
here from the standard, parity by its syndromes, and user data is compared with its source.

  check_image.py sectors BIN FIRST COUNT      every sector of the range is a valid data sector
  check_image.py mode1 BIN FIRST SOURCE       Mode 1 user data from FIRST equals SOURCE
  check_image.py form1 BIN FIRST SOURCE       Mode 2 Form 1 user data from FIRST equals SOURCE
  check_image.py audio BIN CUE WAV...         each audio track's samples equal a WAV's data
  check_image.py rip RIP WAV                  a ripped track's samples are the WAV's, then
                                              silence (the track's run-out, the next pre-gap)
"""
import struct
import sys

SYNC = b"\x00" + b"\xff" * 10 + b"\x00"
SECTOR = 2352

# GF(2^8) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (ECMA-130 Annex A).
EXP = [0] * 512
value = 1
for i in range(255):
    EXP[i] = value
    value <<= 1
    if value & 0x100:
        value ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]
LOG = [0] * 256
for i in range(255):
    LOG[EXP[i]] = i


def mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def edc(data):
    """CRC with P(x) = (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), LSB first, from zero."""
    poly = 0
    # The product polynomial, reflected: bit k of the reflected value is x^(31-k).
    full = 0
    a = (1 << 16) | (1 << 15) | (1 << 2) | 1
    b = (1 << 16) | (1 << 2) | (1 << 1) | 1
    for i in range(17):
        if b >> i & 1:
            full ^= a << i
    for k in range(32):
        if full >> k & 1:
            poly |= 1 << (31 - k)
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ poly if crc & 1 else crc >> 1
    return crc


def syndromes_zero(vector):
    """A Reed-Solomon word with roots 1 and alpha: sum v_i = 0 and sum v_i alpha^(n-1-i) = 0."""
    s0 = 0
    s1 = 0
    n = len(vector)
    for i, v in enumerate(vector):
        s0 ^= v
        s1 ^= mul(v, EXP[(n - 1 - i) % 255])
    return s0 == 0 and s1 == 0


def parity_ok(sector):
    """P and Q parity over bytes 12..2351 as 1170 words in two byte planes."""
    body = sector[12:]
    for plane in range(2):
        word = lambda n: body[2 * n + plane]
        for column in range(43):
            if not syndromes_zero([word(43 * m + column) for m in range(26)]):
                return False
        for row in range(26):
            vector = [word((44 * m + 43 * row) % 1118) for m in range(43)]
            vector += [word(1118 + row), word(1144 + row)]
            if not syndromes_zero(vector):
                return False
    return True


def bcd(v):
    return (v // 10) << 4 | v % 10


def check_sector(sector, lba):
    if sector[:12] != SYNC:
        return "no sync pattern"
    msf = lba + 150
    if sector[12:15] != bytes([bcd(msf // 4500), bcd(msf // 75 % 60), bcd(msf % 75)]):
        return "header address %s" % sector[12:15].hex()
    mode = sector[15]
    if mode == 1:
        if struct.unpack("<I", sector[2064:2068])[0] != edc(sector[:2064]):
            return "Mode 1 EDC"
        if sector[2068:2076] != bytes(8):
            return "Mode 1 intermediate bytes"
        if not parity_ok(sector):
            return "Mode 1 parity"
    elif mode == 2:
        if sector[16:20] != sector[20:24]:
            return "sub-header copies differ"
        if sector[18] & 0x20:  # Form 2: EDC optional (zero when not used)
            stored = struct.unpack("<I", sector[2348:2352])[0]
            if stored != 0 and stored != edc(sector[16:2348]):
                return "Form 2 EDC"
        else:
            if struct.unpack("<I", sector[2072:2076])[0] != edc(sector[16:2072]):
                return "Form 1 EDC"
            if not parity_ok(sector[:12] + bytes(4) + sector[16:]):
                return "Form 1 parity"
    else:
        return "mode byte %d" % mode
    return None


def read_bin(path):
    with open(path, "rb") as f:
        return f.read()


def command_sectors(bin_path, first, count):
    image = read_bin(bin_path)
    for lba in range(first, first + count):
        sector = image[lba * SECTOR:(lba + 1) * SECTOR]
        if len(sector) != SECTOR:
            return fail("sector %d is missing" % lba)
        problem = check_sector(sector, lba)
        if problem:
            return fail("sector %d: %s" % (lba, problem))
    return 0


def command_user_data(bin_path, first, source, mode):
    image = read_bin(bin_path)
    data = read_bin(source)
    if len(data) % 2048:
        return fail("the source is not whole 2048-byte blocks")
    offset = 16 if mode == 1 else 24
    for i in range(len(data) // 2048):
        sector = image[(first + i) * SECTOR:(first + i + 1) * SECTOR]
        form1 = mode == 1 or not sector[18] & 0x20
        if sector[15] != mode or not form1 or sector[offset:offset + 2048] != data[i * 2048:(i + 1) * 2048]:
            return fail("block %d differs from the source" % (first + i))
    return 0


def wav_samples(path):
    data = read_bin(path)
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit("no data chunk in " + path)


def cue_starts(cue_path):
    starts = []
    with open(cue_path) as f:
        for line in f:
            words = line.split()
            if words[:2] == ["INDEX", "01"]:
                m, s, fr = (int(x) for x in words[2].split(":"))
                starts.append((m * 60 + s) * 75 + fr)
    return starts


def command_audio(bin_path, cue_path, wavs):
    image = read_bin(bin_path)
    starts = cue_starts(cue_path)
    if len(starts) != len(wavs):
        return fail("%d tracks for %d sources" % (len(starts), len(wavs)))
    for number, (start, wav) in enumerate(zip(starts, wavs), 1):
        samples = wav_samples(wav)
        samples += bytes(-len(samples) % SECTOR)  # padded to whole blocks with silence
        if image[start * SECTOR:start * SECTOR + len(samples)] != samples:
            return fail("audio track %d differs from %s" % (number, wav))
    return 0


def command_rip(rip_path, wav_path):
    ripped, samples = wav_samples(rip_path), wav_samples(wav_path)
    if len(ripped) < len(samples) or len(ripped) % SECTOR:
        return fail("%s holds %d bytes of samples for %d" % (rip_path, len(ripped), len(samples)))
    if ripped[:len(samples)] != samples:
        return fail("%s differs from %s" % (rip_path, wav_path))
    if ripped[len(samples):].count(0) != len(ripped) - len(samples):
        return fail("%s goes on with sound after %s" % (rip_path, wav_path))
    return 0


def fail(message):
    print("check_image: " + message, file=sys.stderr)
    return 1


def main(argv):
    if len(argv) == 5 and argv[1] == "sectors":
        return command_sectors(argv[2], int(argv[3]), int(argv[4]))
    if len(argv) == 5 and argv[1] in ("mode1", "form1"):
        return command_user_data(argv[2], int(argv[3]), argv[4], 1 if argv[1] == "mode1" else 2)
    if len(argv) >= 5 and argv[1] == "audio":
        return command_audio(argv[2], argv[3], argv[4:])
    if len(argv) == 4 and argv[1] == "rip":
        return command_rip(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
