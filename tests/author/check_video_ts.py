#!/usr/bin/env python3
"""Checks a VIDEO_TS folder's IFOs against its VOBs, from the DVD-Video structures as they
are publicly described (VMGI_MAT, TT_SRPT, VTSI_MAT, VTS_PTT_SRPT, VTS_PGCIT and its PGCs,
VTS_C_ADT, VTS_VOBU_ADMAP, VTS_TMAPTI, and the navigation packs' PCI and DSI).

Usage: check_video_ts.py [--commands] FOLDER   (the folder holding VIDEO_TS, or VIDEO_TS itself)
--commands prints each title's post commands (in hex), its cells' first, last-VOBU and last
sectors and its time map (sectors counted from the title's first) instead of the summary.
Prints one line per fault and exits 1 when there is any, else prints a summary, exits 0.
"""
import os
import struct
import sys

SECTOR = 2048
faults = []


def fault(text):
    faults.append(text)


def u8(b, at):
    return b[at]


def u16(b, at):
    return struct.unpack_from('>H', b, at)[0]


def u32(b, at):
    return struct.unpack_from('>I', b, at)[0]


class Vobs:
    """A title set's VTS_nn_1.VOB.. read as one run of sectors."""

    def __init__(self, folder, vts):
        self.files = []
        m = 1
        while True:
            path = os.path.join(folder, 'VTS_%02d_%d.VOB' % (vts, m))
            if not os.path.exists(path):
                break
            size = os.path.getsize(path)
            if size % SECTOR:
                fault('%s is not a whole number of sectors' % path)
            self.files.append((path, size // SECTOR))
            m += 1
        self.sectors = sum(n for _, n in self.files)
        self.handles = [open(p, 'rb') for p, _ in self.files]

    def read(self, sector):
        for (path, n), h in zip(self.files, self.handles):
            if sector < n:
                h.seek(sector * SECTOR)
                return h.read(SECTOR)
            sector -= n
        return None


def nav_layout(pack):
    """The offsets of the PCI and DSI data when `pack` is a navigation pack, else None."""
    if pack is None or pack[:4] != b'\x00\x00\x01\xba':
        return None
    at = 14 + (pack[13] & 7)
    if pack[at:at + 4] != b'\x00\x00\x01\xbb':
        return None
    at += 6 + u16(pack, at + 4)
    if pack[at:at + 4] != b'\x00\x00\x01\xbf' or pack[at + 6] != 0:
        return None
    pci = at + 7
    at += 6 + u16(pack, at + 4)
    if pack[at:at + 4] != b'\x00\x00\x01\xbf' or pack[at + 6] != 1:
        return None
    return pci, at + 7


def bcd_seconds(b, at):
    def d(x):
        return (x >> 4) * 10 + (x & 15)
    rate = {1: 25.0, 3: 29.97}.get(b[at + 3] >> 6)
    frames = d(b[at + 3] & 0x3F)
    return d(b[at]) * 3600 + d(b[at + 1]) * 60 + d(b[at + 2]) + (frames / rate if rate else 0)


def check_vts(folder, vts, ifo):
    where = 'VTS_%02d' % vts
    if ifo[:12] != b'DVDVIDEO-VTS':
        fault('%s: no VTS identifier' % where)
        return None
    vobs = Vobs(folder, vts)
    if not vobs.files:
        fault('%s: no title VOB' % where)
        return None
    ifo_sectors = u32(ifo, 0x1C) + 1
    if ifo_sectors * SECTOR != len(ifo):
        fault('%s: the IFO is %d bytes, its last sector says %d sectors' % (where, len(ifo), ifo_sectors))
    if u32(ifo, 0x0C) + 1 != 2 * ifo_sectors + vobs.sectors:
        fault('%s: last sector of the set %d, files make %d sectors' % (where, u32(ifo, 0x0C), 2 * ifo_sectors + vobs.sectors))
    if u32(ifo, 0xC4) != ifo_sectors:
        fault('%s: title VOBs said to start at %d, not after the IFO' % (where, u32(ifo, 0xC4)))

    def table(pointer):
        return u32(ifo, pointer) * SECTOR

    # Navigation packs: every one, by sector.
    navs = {}
    for s in range(vobs.sectors):
        pack = vobs.read(s)
        lay = nav_layout(pack)
        if lay:
            navs[s] = (pack, lay)
    order = sorted(navs)
    admap_at = table(0xE4)
    end = u32(ifo, admap_at)
    admap = [u32(ifo, admap_at + 4 + 4 * i) for i in range((end + 1 - 4) // 4)]
    if admap != order:
        fault('%s: the VOBU address map (%d entries) is not the list of navigation packs (%d)' % (where, len(admap), len(order)))
    for a in admap:
        if a not in navs:
            fault('%s: VOBU address %d is no navigation pack' % (where, a))
    if order and order[0] != 0:
        fault('%s: the VOBs do not begin with a navigation pack' % where)

    # Each navigation pack's own fields and links.
    nav_info = {}
    for i, s in enumerate(order):
        pack, (pci, dsi) = navs[s]
        nxt = order[i + 1] if i + 1 < len(order) else vobs.sectors
        if u32(pack, pci) != s or u32(pack, dsi + 4) != s:
            fault('%s: navigation pack %d names itself %d (PCI), %d (DSI)' % (where, s, u32(pack, pci), u32(pack, dsi + 4)))
        if s + u32(pack, dsi + 8) != nxt - 1:
            fault('%s: VOBU %d ends at %d, the next VOBU starts at %d' % (where, s, s + u32(pack, dsi + 8), nxt))
        for r in range(3):
            ref = u32(pack, dsi + 12 + 4 * r)
            if ref > u32(pack, dsi + 8):
                fault('%s: VOBU %d reference picture %d ends outside it' % (where, s, r + 1))
        s_ptm, e_ptm = u32(pack, pci + 12), u32(pack, pci + 16)
        if e_ptm <= s_ptm:
            fault('%s: VOBU %d presentation end %d is not after its start %d' % (where, s, e_ptm, s_ptm))
        sri = dsi + 234
        for w in range(42):
            v = u32(pack, sri + 4 * w)
            if v in (0x3FFFFFFF, 0xBFFFFFFF) or not (v & 0x80000000):
                continue
            distance = v & 0x3FFFFFFF
            target = s - distance if w >= 21 else s + distance
            if target not in navs:
                fault('%s: VOBU %d search entry %d points at %d, no navigation pack' % (where, s, w, target))
        next_vobu, prev_vobu = u32(pack, sri + 80), u32(pack, sri + 84)
        if next_vobu != 0x3FFFFFFF and s + (next_vobu & 0x3FFFFFFF) != nxt:
            fault('%s: VOBU %d next VOBU is not the next one' % (where, s))
        if prev_vobu != 0x3FFFFFFF and (i == 0 or s - (prev_vobu & 0x3FFFFFFF) != order[i - 1]):
            fault('%s: VOBU %d previous VOBU is not the previous one' % (where, s))
        nav_info[s] = dict(vob=u16(pack, dsi + 24), cell=u8(pack, dsi + 27), eltm=bcd_seconds(pack, dsi + 28),
                           s_ptm=s_ptm, e_ptm=e_ptm, ea=u32(pack, dsi + 8), next=next_vobu, prev=prev_vobu)

    # Program chains, their cells and the cell address table.
    pgcit = table(0xCC)
    pgcs = []
    cells_seen = {}
    for p in range(u16(ifo, pgcit)):
        pgc = pgcit + u32(ifo, pgcit + 12 + 8 * p)
        programs, cells = ifo[pgc + 2], ifo[pgc + 3]
        pmap, play, pos = (pgc + u16(ifo, pgc + 0xE6), pgc + u16(ifo, pgc + 0xE8), pgc + u16(ifo, pgc + 0xEA))
        entry_cells = [ifo[pmap + k] for k in range(programs)]
        if entry_cells != sorted(entry_cells) or (entry_cells and (entry_cells[0] != 1 or entry_cells[-1] > cells)):
            fault('%s PGC %d: program map %s does not fit %d cells' % (where, p + 1, entry_cells, cells))
        total = 0.0
        spans = []
        for c in range(cells):
            cp = play + 24 * c
            first, last_start, last_end = u32(ifo, cp + 8), u32(ifo, cp + 16), u32(ifo, cp + 20)
            vob_id, cell_id = u16(ifo, pos + 4 * c), ifo[pos + 4 * c + 3]
            total += bcd_seconds(ifo, cp + 4)
            spans.append((first, last_start, last_end))
            name = '%s PGC %d cell %d' % (where, p + 1, c + 1)
            if not (first <= last_start <= last_end < vobs.sectors):
                fault('%s: sectors %d..%d..%d do not lie inside the VOBs (%d sectors)' % (name, first, last_start, last_end, vobs.sectors))
                continue
            for s in (first, last_start):
                if s not in navs:
                    fault('%s: sector %d is no navigation pack' % (name, s))
            if last_start in nav_info and last_start + nav_info[last_start]['ea'] != last_end:
                fault('%s: the last VOBU ends at %d, the cell at %d' % (name, last_start + nav_info[last_start]['ea'], last_end))
            in_cell = [s for s in order if first <= s <= last_end]
            for k, s in enumerate(in_cell):
                n = nav_info[s]
                if (n['vob'], n['cell']) != (vob_id, cell_id):
                    fault('%s: VOBU %d says VOB %d cell %d, the cell is VOB %d cell %d' % (name, s, n['vob'], n['cell'], vob_id, cell_id))
                if k == 0 and (n['eltm'] != 0 or n['prev'] != 0x3FFFFFFF):
                    fault('%s: its first VOBU does not open the cell (elapsed %.2f)' % (name, n['eltm']))
                if k == len(in_cell) - 1 and n['next'] != 0x3FFFFFFF:
                    fault('%s: its last VOBU does not close the cell' % name)
                if k > 0 and n['eltm'] < nav_info[in_cell[k - 1]]['eltm']:
                    fault('%s: elapsed time falls at VOBU %d' % (name, s))
            cells_seen[(vob_id, cell_id)] = (first, last_end)
        cmd = pgc + u16(ifo, pgc + 0xE4)
        pre, post = u16(ifo, cmd), u16(ifo, cmd + 2)
        post_commands = [ifo[cmd + 8 + 8 * (pre + k):cmd + 16 + 8 * (pre + k)].hex() for k in range(post)]
        pgcs.append(dict(programs=programs, cells=cells, time=bcd_seconds(ifo, pgc + 4), cell_time=total,
                         post=post_commands, spans=spans, tmap=[]))

    c_adt = table(0xE0)
    end = u32(ifo, c_adt + 4)
    entries = {}
    for k in range((end + 1 - 8) // 12):
        e = c_adt + 8 + 12 * k
        entries[(u16(ifo, e), ifo[e + 2])] = (u32(ifo, e + 4), u32(ifo, e + 8))
    if entries != cells_seen:
        fault('%s: the cell address table %s disagrees with the PGCs\' cells %s' % (where, entries, cells_seen))

    ptt = table(0xC8)
    for t in range(u16(ifo, ptt)):
        start = ptt + u32(ifo, ptt + 8 + 4 * t)
        stop = ptt + (u32(ifo, ptt + 8 + 4 * (t + 1)) if t + 1 < u16(ifo, ptt) else u32(ifo, ptt + 4) + 1)
        for e in range(start, stop, 4):
            pgcn, pgn = u16(ifo, e), u16(ifo, e + 2)
            if not (1 <= pgcn <= len(pgcs)) or not (1 <= pgn <= pgcs[pgcn - 1]['programs']):
                fault('%s title %d: chapter entry PGC %d program %d does not exist' % (where, t + 1, pgcn, pgn))

    tmapti = table(0xD4)
    for m in range(u16(ifo, tmapti)):
        tm = tmapti + u32(ifo, tmapti + 8 + 4 * m)
        unit, count = ifo[tm], u16(ifo, tm + 2)
        if unit == 0:
            fault('%s time map %d: zero time unit' % (where, m + 1))
        sectors = [u32(ifo, tm + 4 + 4 * k) & 0x7FFFFFFF for k in range(count)]
        if m < len(pgcs):
            pgcs[m]['tmap'] = (unit, sectors)
        if sectors != sorted(sectors):
            fault('%s time map %d is not monotonic' % (where, m + 1))
        for s in sectors:
            if s not in navs:
                fault('%s time map %d: sector %d is no navigation pack' % (where, m + 1, s))
    return dict(pgcs=pgcs, sectors=vobs.sectors, ifo_sectors=ifo_sectors)


def main():
    commands = '--commands' in sys.argv[1:]  # print each title's post commands instead
    folder = [a for a in sys.argv[1:] if a != '--commands'][0]
    if os.path.isdir(os.path.join(folder, 'VIDEO_TS')):
        folder = os.path.join(folder, 'VIDEO_TS')
    vmg = open(os.path.join(folder, 'VIDEO_TS.IFO'), 'rb').read()
    if vmg[:12] != b'DVDVIDEO-VMG':
        fault('VIDEO_TS.IFO: no VMG identifier')
        return finish()
    if open(os.path.join(folder, 'VIDEO_TS.BUP'), 'rb').read() != vmg:
        fault('VIDEO_TS.BUP is not a copy of VIDEO_TS.IFO')
    sets = u16(vmg, 0x3E)
    vts_info = {}
    next_start = u32(vmg, 0x0C) + 1
    vts_start = {}
    for v in range(1, sets + 1):
        ifo = open(os.path.join(folder, 'VTS_%02d_0.IFO' % v), 'rb').read()
        if open(os.path.join(folder, 'VTS_%02d_0.BUP' % v), 'rb').read() != ifo:
            fault('VTS_%02d_0.BUP is not a copy of its IFO' % v)
        vts_info[v] = check_vts(folder, v, ifo)
        vts_start[v] = next_start
        next_start += u32(ifo, 0x0C) + 1
    # First Play PGC: a pre command jumping to title 1.
    fp = u32(vmg, 0x84)
    cmds = fp + u16(vmg, fp + 0xE4)
    if u16(vmg, cmds) < 1 or vmg[cmds + 8:cmds + 16] != bytes([0x30, 0x02, 0, 0, 0, 1, 0, 0]):
        fault('The First Play PGC does not begin with JumpTT 1')
    tt = u32(vmg, 0xC4) * SECTOR
    titles = u16(vmg, tt)
    for t in range(titles):
        e = tt + 8 + 12 * t
        chapters, vts, ttn, start = u16(vmg, e + 2), vmg[e + 6], vmg[e + 7], u32(vmg, e + 8)
        info = vts_info.get(vts)
        if not info:
            fault('Title %d names title set %d, which is not there' % (t + 1, vts))
            continue
        if start != vts_start[vts]:
            fault('Title %d: title set %d said to start at sector %d, the files put it at %d' % (t + 1, vts, start, vts_start[vts]))
        if not (1 <= ttn <= len(info['pgcs'])) or info['pgcs'][ttn - 1]['programs'] != chapters:
            fault('Title %d: %d chapters in the VMG, not its PGC\'s programs' % (t + 1, chapters))
        elif commands:
            pgc = info['pgcs'][ttn - 1]
            print('title %d post commands: %s' % (t + 1, ' '.join(pgc['post']) or 'none'))
            # Sectors counted from the title's first, so that titles compare across layouts.
            base = pgc['spans'][0][0] if pgc['spans'] else 0
            print('title %d cells: %s' % (t + 1, ' '.join('%d-%d-%d' % tuple(x - base for x in span) for span in pgc['spans'])))
            if pgc['tmap']:
                unit, sectors = pgc['tmap']
                print('title %d time map every %d s: %s' % (t + 1, unit, ' '.join(str(x - base) for x in sectors)))
    if commands:
        return 1 if faults else 0
    return finish('%d titles in %d title sets' % (titles, sets))


def finish(summary=''):
    for f in faults:
        print(f)
    if faults:
        return 1
    print('OK: ' + summary)
    return 0


if __name__ == '__main__':
    sys.exit(main())
