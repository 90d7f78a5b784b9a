// Commands and answers that burning programs rely on, each as MMC-5/MMC-6 defines it:
// FORMAT UNIT's IMMED bit, disc-at-once DVD-R closed by SYNCHRONIZE CACHE, SET STREAMING,
// GET PERFORMANCE, GET EVENT STATUS NOTIFICATION, the error recovery page, READ TRACK
// INFORMATION of a new DVD+RW, READ DVD STRUCTURE formats 0Eh/10h/11h/FFh, READ
// SUB-CHANNEL, READ HEADER, a track-at-once run-out read alike by READ(10) and READ CD, and
// the commands of the features GET CONFIGURATION reports: READ(12), READ CD MSF, VERIFY(10),
// MECHANISM STATUS and the timeout and protect page.
#include <gtest/gtest.h>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscDescription;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

class DriveCommands : public ::testing::Test {
 protected:
  void Load(Medium medium, bool formatted = true) {
    DiscDescription description = NewDisc(medium);
    description.formatted = formatted;
    ASSERT_TRUE(recorder.Load(description));
    recorder.SetImmediateBusyMs(0);
  }
  VirtualRecorder recorder;
};

// The format list of FORMAT UNIT with a header options byte of our own choosing.
Answer FormatWithOptions(VirtualRecorder& r, uint8_t options, uint8_t formatType) {
  std::vector<uint8_t> list = {0, options, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, uint8_t(formatType << 2), 0, 0, 0};
  return Out(r, Cdb(6, 0x04).Set(1, 0x11), list);
}

TEST_F(DriveCommands, FormatUnitTakesImmedWithoutFov) {
  Load(Medium::DvdPlusRw, false);
  // FOV clear with IMMED set (header byte 1 = 02h): IMMED does not depend on FOV.
  Answer immediate = FormatWithOptions(recorder, 0x02, 0x26);
  ASSERT_TRUE(immediate.Good()) << SenseText(immediate);
  EXPECT_EQ(ReadDiscInformation(recorder)[7] & 0x03, 0x03) << "formatted";
  // Other options still need FOV: DCRT (20h) alone is an invalid parameter list.
  Load(Medium::DvdPlusRw, false);
  EXPECT_TRUE(FormatWithOptions(recorder, 0x20, 0x26).Refused(5, 0x26, 0x00));
  // DVD-RW to restricted overwrite (quick format 15h) the same way.
  Load(Medium::DvdMinusRwSequential);
  ASSERT_TRUE(FormatWithOptions(recorder, 0x02, 0x15).Good());
  EXPECT_EQ(GetConfiguration(recorder, 2, 0).Be16(6), 0x13u);
}

TEST_F(DriveCommands, DiscAtOnceDvdRIsPaddedAndClosedBySynchronizeCache) {
  Load(Medium::DvdMinusR);
  WriteParameters p;
  p.writeType = 2;  // disc-at-once
  p.trackMode = 5;
  ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  ASSERT_TRUE(ReserveTrack(recorder, 2283).Good());
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(24), 2288u) << "rounded up to ECC blocks";
  ASSERT_TRUE(WriteRun(recorder, 0, 2000, 2048, 0x21).Good());
  // Short of the last ECC block the reservation stays open.
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 1);
  ASSERT_TRUE(WriteRun(recorder, 2000, 283, 2048, 0x21).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x03, 2) << "the disc is closed";
  Answer track = ReadTrack(recorder, 1);
  EXPECT_EQ(track[6] & 0x80, 0) << "no longer reserved";
  EXPECT_EQ(track[7] & 0x01, 0) << "no next writable address";
  EXPECT_EQ(track.Be32(24), 2288u);
  EXPECT_EQ(Read10(recorder, 2282, 1).data, Blocks(2282, 1, 2048, 0x21));
  EXPECT_EQ(Read10(recorder, 2283, 5).data, std::vector<uint8_t>(5 * 2048, 0)) << "padded with zeros";
  EXPECT_TRUE(Write10(recorder, 2288, 16, Blocks(2288, 16, 2048)).Refused(5, 0x21, 0x02));
}

// The transfer length counts: a host buffer longer than the blocks asked for is taken in
// part, the rest reported as the residual (as the sg driver does); one too short for them,
// or the blocks' count in another block size, is refused.
TEST_F(DriveCommands, WriteTakesTheBlocksOfItsTransferLength) {
  for (bool discAtOnce : {true, false}) {
    SCOPED_TRACE(discAtOnce ? "DVD-R disc-at-once" : "CD-R track-at-once");
    Load(discAtOnce ? Medium::DvdMinusR : Medium::CdR);
    WriteParameters p;
    if (discAtOnce) {
      p.writeType = 2;
      p.trackMode = 5;
      ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
      ASSERT_TRUE(ReserveTrack(recorder, 19).Good());
    } else {
      ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
    }
    ASSERT_TRUE(WriteRun(recorder, 0, 16, 2048, 0x31).Good());
    std::vector<uint8_t> buffer = Blocks(16, 16, 2048, 0x31);  // a whole 32 KB buffer, 3 blocks meant
    Answer last = Write10(recorder, 16, 3, buffer);
    ASSERT_TRUE(last.Good()) << SenseText(last);
    EXPECT_EQ(last.residual, 13u * 2048);
    ASSERT_TRUE(SynchronizeCache(recorder).Good());
    EXPECT_EQ(Read10(recorder, 16, 3).data, Blocks(16, 3, 2048, 0x31));
    if (discAtOnce) {
      EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 2) << "recorded to its end, the disc is closed";
      EXPECT_TRUE(Read10(recorder, 19, 1).Good()) << "the ECC block padded";
    } else {
      EXPECT_EQ(ReadTrack(recorder, 1).Be32(24), 19u + 2) << "19 blocks and the run-out";
    }
  }
  Load(Medium::CdR);
  ASSERT_TRUE(SetWriteParameters(recorder, WriteParameters{}).Good());
  EXPECT_TRUE(Write10(recorder, 0, 4, Blocks(0, 3, 2048)).Refused(5, 0x24, 0x00)) << "too short";
  EXPECT_TRUE(Write10(recorder, 0, 4, Blocks(0, 4, 2336)).Refused(5, 0x64, 0x00)) << "2336-byte blocks";
}

// SET STREAMING (B6h) with one 28-byte performance descriptor.
Answer SetStreaming(VirtualRecorder& r, uint8_t flags, uint32_t writeKilobytes, uint32_t writeMs,
                    uint16_t listLength = 28, uint8_t type = 0) {
  std::vector<uint8_t> d(listLength, 0);
  if (listLength >= 28) {
    d[0] = flags;
    auto be32 = [&](size_t i, uint32_t v) {
      for (int k = 0; k < 4; ++k) d[i + k] = uint8_t(v >> (24 - 8 * k));
    };
    be32(8, 100000);  // end LBA
    be32(12, 7056);   // read size (kB)
    be32(16, 1000);   // read time (ms)
    be32(20, writeKilobytes);
    be32(24, writeMs);
  }
  return Out(r, Cdb(12, 0xB6).Set(8, type).Be16(9, listLength), d);
}

TEST_F(DriveCommands, SetStreamingChoosesTheWriteSpeed) {
  Load(Medium::DvdPlusRw);
  auto currentWrite = [&] { return ModeSense10(recorder, 0x2A).Be16(8 + 28); };
  // A DVD+RW's write speeds: 8x, 6x, 4x and 2x DVD (1x = 1,385 kB/s).
  ASSERT_TRUE(SetStreaming(recorder, 0, 2822, 1000).Good());
  EXPECT_EQ(currentWrite(), 2770u);
  ASSERT_TRUE(SetStreaming(recorder, 0, 6000, 1000).Good());
  EXPECT_EQ(currentWrite(), 5540u) << "the fastest speed not above the one asked for";
  ASSERT_TRUE(SetStreaming(recorder, 0x04, 0, 0).Good()) << "RDD: restore the defaults";
  EXPECT_EQ(currentWrite(), 8467u);
  EXPECT_TRUE(SetStreaming(recorder, 0, 2822, 1000, 20).Refused(5, 0x1A, 0x00)) << "short descriptor";
  EXPECT_TRUE(SetStreaming(recorder, 0, 2822, 0).Refused(5, 0x26, 0x00)) << "write time zero";
  EXPECT_TRUE(SetStreaming(recorder, 0, 2822, 1000, 28, 5).Refused(5, 0x24, 0x00)) << "DBI cache zone";
}

TEST_F(DriveCommands, GetPerformanceReportsSpeedsAndWriteSpeedDescriptors) {
  Load(Medium::DvdMinusR);
  // Type 03h: write speed descriptors, 16 bytes each after the 8-byte header.
  Answer speeds = In(recorder, Cdb(12, 0xAC).Be16(8, 10).Set(10, 0x03), 8 + 16 * 10);
  ASSERT_TRUE(speeds.Good()) << SenseText(speeds);
  // A DVD-R's: 16x, 12x, 8x, 6x, 4x and 2x DVD (1x = 1,385 kB/s).
  ASSERT_EQ(speeds.data.size(), 8u + 16 * 6);
  EXPECT_EQ(speeds.Be32(0), 4u + 16 * 6);
  EXPECT_EQ(speeds.Be32(8 + 4), 2298496u - 1) << "end LBA";
  EXPECT_EQ(speeds.Be32(8 + 12), 22160u) << "fastest first";
  EXPECT_EQ(speeds.Be32(8 + 16 * 5 + 12), 2770u);
  // The header alone, as a host asks first: its data length counts every descriptor.
  Answer header = In(recorder, Cdb(12, 0xAC).Be16(8, 0).Set(10, 0x03), 8);
  ASSERT_TRUE(header.Good());
  ASSERT_EQ(header.data.size(), 8u);
  EXPECT_EQ(header.Be32(0), 4u + 16 * 6);
  // The capabilities page's write speed descriptors are the same.
  Answer page = ModeSense10(recorder, 0x2A);
  ASSERT_EQ(page.Be16(8 + 30), 6u);
  EXPECT_EQ(page.Be16(8 + 32 + 2), 22160u);
  // No write speed descriptor for a medium the drive does not record.
  Load(Medium::DvdRom);
  EXPECT_EQ(In(recorder, Cdb(12, 0xAC).Be16(8, 10).Set(10, 0x03), 8 + 16 * 10).Be32(0), 4u);
  Load(Medium::DvdMinusR);
  // Type 00h, write performance (data type 10100b: tolerance 10%, write, nominal).
  Answer nominal = In(recorder, Cdb(12, 0xAC).Set(1, 0x14).Be16(8, 1), 8 + 16);
  ASSERT_TRUE(nominal.Good());
  EXPECT_EQ(nominal[4], 0x02) << "write";
  EXPECT_EQ(nominal.Be32(8 + 4), 8467u);
  EXPECT_EQ(nominal.Be32(8 + 8), 2298496u - 1);
  EXPECT_TRUE(In(recorder, Cdb(12, 0xAC).Be16(8, 1).Set(10, 0x01), 64).Refused(5, 0x24, 0x00))
      << "unusable area data is not kept";
}

TEST_F(DriveCommands, GetEventStatusNotificationReportsNewMediaOnce) {
  Load(Medium::CdR);
  auto event = [&](uint8_t classes) { return In(recorder, Cdb(10, 0x4A).Set(1, 1).Set(4, classes).Be16(7, 8), 8); };
  Answer first = event(0x10);  // media class
  ASSERT_TRUE(first.Good()) << SenseText(first);
  EXPECT_EQ(first.Be16(0), 6u);
  EXPECT_EQ(first[2], 0x04) << "media class";
  EXPECT_EQ(first[3], 0x56) << "supported: operational change, power, media, device busy";
  EXPECT_EQ(first[4], 0x02) << "new media";
  EXPECT_EQ(first[5], 0x02) << "media present, tray closed";
  Answer again = event(0x10);
  EXPECT_EQ(again[4], 0x00) << "no change";
  EXPECT_EQ(again[5], 0x02);
  Answer power = event(0x04);
  EXPECT_EQ(power[2], 0x02);
  EXPECT_EQ(power[5], 0x01) << "active";
  Answer none = event(0x08);  // external request: not supported
  EXPECT_EQ(none[2], 0x80) << "NEA";
  EXPECT_EQ(none.Be16(0), 2u);
  EXPECT_TRUE(In(recorder, Cdb(10, 0x4A).Set(4, 0x10).Be16(7, 8), 8).Refused(5, 0x24, 0x00))
      << "asynchronous operation";
  // The Core feature that requires it, and the real-time streaming feature, are reported.
  Answer config = GetConfiguration(recorder, 0, 0);
  uint32_t end = config.Be32(0) + 4;
  std::vector<uint32_t> codes;
  for (size_t at = 8; at + 4 <= end; at += 4 + config[at + 3]) codes.push_back(config.Be16(at));
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0x0107u), codes.end());
}

TEST_F(DriveCommands, ErrorRecoveryPageKeepsTheRetryCounts) {
  Load(Medium::CdR);
  Answer page = ModeSense10(recorder, 0x01);
  ASSERT_TRUE(page.Good());
  EXPECT_EQ(page[8], 0x01);
  EXPECT_EQ(page[9], 0x0A);
  Answer changeable = ModeSense10(recorder, 0x01, 1);
  EXPECT_EQ(changeable[8 + 3], 0xFF) << "read retry count";
  EXPECT_EQ(changeable[8 + 10], 0x00) << "recovery time limit";
  std::vector<uint8_t> list(8 + 12, 0);
  std::copy(page.data.begin() + 8, page.data.begin() + 20, list.begin() + 8);
  list[8 + 3] = 5;
  ASSERT_TRUE(ModeSelect10(recorder, list).Good());
  EXPECT_EQ(ModeSense10(recorder, 0x01)[8 + 3], 5);
  list[8 + 10] = 0x12;
  EXPECT_TRUE(ModeSelect10(recorder, list).Refused(5, 0x26, 0x00)) << "recovery time limit is fixed";
}

TEST_F(DriveCommands, NewDvdPlusRwHasTheTrackDiscInformationCounts) {
  Load(Medium::DvdPlusRw, false);
  Answer disc = ReadDiscInformation(recorder);
  ASSERT_EQ(disc[6], 1) << "last track in the last session";
  for (Answer track : {ReadTrack(recorder, 1), ReadTrackInformation(recorder, 0, 0), ReadTrack(recorder, 0xFF)}) {
    ASSERT_TRUE(track.Good()) << SenseText(track);
    EXPECT_EQ(track[2], 1);
    EXPECT_EQ(track[3], 1);
    EXPECT_EQ(track.Be32(8), 0u);
    EXPECT_EQ(track.Be32(24), 2295104u);
  }
  EXPECT_TRUE(ReadTrack(recorder, 2).Refused(5, 0x24, 0x00));
}

TEST_F(DriveCommands, ReadDvdStructureFormats) {
  Load(Medium::DvdMinusRwSequential);
  // 0Eh: pre-recorded lead-in information, fields of 8 bytes numbered 1..5.
  Answer lpp = ReadDvdStructure(recorder, 0x0E, 256);
  ASSERT_TRUE(lpp.Good()) << SenseText(lpp);
  EXPECT_EQ(lpp.Be16(0), lpp.data.size() - 2);
  for (uint8_t field = 1; field <= 5; ++field) EXPECT_EQ(lpp[4 + 8 * (field - 1)], field);
  EXPECT_EQ(lpp.Be24(4 + 3), 0x030000u + 2298496 - 1) << "last recordable address";
  // 10h: the control data zone's physical format information is format 0's.
  Answer pfi = ReadDvdStructure(recorder, 0x00);
  Answer control = ReadDvdStructure(recorder, 0x10);
  ASSERT_TRUE(control.Good());
  EXPECT_EQ(control.data, pfi.data);
  // FFh: the structure list names what the disc answers, readable (RDS, bit 6).
  Answer list = ReadDvdStructure(recorder, 0xFF, 256);
  ASSERT_TRUE(list.Good());
  std::vector<uint8_t> formats;
  for (size_t at = 4; at + 4 <= list.Be16(0) + 2u; at += 4) {
    formats.push_back(list[at]);
    EXPECT_TRUE(list[at + 1] & 0x40);
  }
  EXPECT_EQ(formats, (std::vector<uint8_t>{0x00, 0x01, 0x0E, 0x0F, 0x10, 0xFF}));
  EXPECT_TRUE(ReadDvdStructure(recorder, 0x11).Refused(5, 0x24, 0x00)) << "ADIP is a DVD+R/+RW structure";

  Load(Medium::DvdPlusR);
  Answer adip = ReadDvdStructure(recorder, 0x11, 260);
  ASSERT_TRUE(adip.Good()) << SenseText(adip);
  EXPECT_EQ(adip.Be16(0), 258u);
  EXPECT_EQ(adip[4] >> 4, 0x0A) << "disc category DVD+R";
  EXPECT_TRUE(ReadDvdStructure(recorder, 0x0E).Refused(5, 0x24, 0x00)) << "land pre-pits are DVD-R/-RW";
}

// A closed track-at-once Mode 1 track of 20 blocks on a CD-R.
class TrackAtOnceCd : public DriveCommands {
 protected:
  void SetUp() override {
    Load(Medium::CdR);
    WriteParameters p;
    p.multiSession = 3;
    ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
    ASSERT_TRUE(WriteRun(recorder, 0, 20, 2048, 0x42).Good());
    ASSERT_TRUE(SynchronizeCache(recorder).Good());
  }
};

TEST_F(TrackAtOnceCd, ReadSubChannel) {
  // SubQ clear: the header alone, with the audio status.
  Answer header = In(recorder, Cdb(10, 0x42).Set(3, 0x01).Be16(7, 16), 16);
  ASSERT_TRUE(header.Good()) << SenseText(header);
  ASSERT_EQ(header.data.size(), 4u);
  EXPECT_EQ(header[1], 0x15) << "no current audio status";
  EXPECT_EQ(header.Be16(2), 0u);
  Answer position = In(recorder, Cdb(10, 0x42).Set(2, 0x40).Set(3, 0x01).Be16(7, 16), 16);
  ASSERT_EQ(position.data.size(), 16u);
  EXPECT_EQ(position.Be16(2), 12u);
  EXPECT_EQ(position[4], 0x01);
  EXPECT_EQ(position[5], 0x14) << "ADR 1, data track";
  EXPECT_EQ(position[6], 1);
  Answer catalogue = In(recorder, Cdb(10, 0x42).Set(2, 0x40).Set(3, 0x02).Be16(7, 24), 24);
  ASSERT_EQ(catalogue.data.size(), 24u);
  EXPECT_EQ(catalogue[8] & 0x80, 0) << "MCVAL: no catalogue number";
  Answer isrc = In(recorder, Cdb(10, 0x42).Set(2, 0x40).Set(3, 0x03).Set(6, 1).Be16(7, 24), 24);
  ASSERT_TRUE(isrc.Good());
  EXPECT_EQ(isrc[8] & 0x80, 0) << "TCVAL";
  EXPECT_TRUE(In(recorder, Cdb(10, 0x42).Set(2, 0x40).Set(3, 0x03).Set(6, 7).Be16(7, 24), 24).Refused(5, 0x24, 0x00))
      << "no track 7";
}

// A data track's Q sub-channel as READ CD returns it (formatted Q, selection 2): control 4
// and ADR 1, track 1, index 1 over its data and its run-out, the times in BCD, the CRC
// (x^16 + x^12 + x^5 + 1, inverted; binascii.crc_hqx).
TEST_F(TrackAtOnceCd, ReadCdReturnsTheQSubChannelAfterTheData) {
  Answer q = In(recorder, Cdb(12, 0xBE).Be32(2, 5).Be24(6, 1).Set(9, 0x10).Set(10, 0x02), 2048 + 16);
  ASSERT_TRUE(q.Good()) << SenseText(q);
  ASSERT_EQ(q.data.size(), 2048u + 16);
  EXPECT_EQ(std::vector<uint8_t>(q.data.begin(), q.data.begin() + 2048), Blocks(5, 1, 2048, 0x42));
  EXPECT_EQ(std::vector<uint8_t>(q.data.begin() + 2048, q.data.end()),
            std::vector<uint8_t>({0x41, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0x05, 0x5B, 0xC0, 0, 0, 0, 0}));
  Answer runOut = In(recorder, Cdb(12, 0xBE).Be32(2, 21).Be24(6, 1).Set(10, 0x02), 16);
  ASSERT_TRUE(runOut.Good()) << SenseText(runOut);
  EXPECT_EQ(runOut.data,
            std::vector<uint8_t>({0x41, 0x01, 0x01, 0x00, 0x00, 0x21, 0x00, 0x00, 0x02, 0x21, 0xBE, 0x94, 0, 0, 0, 0}))
      << "the run-out is the track's";
}

TEST_F(TrackAtOnceCd, ReadHeader) {
  Answer header = In(recorder, Cdb(10, 0x44).Be32(2, 5).Be16(7, 8), 8);
  ASSERT_TRUE(header.Good()) << SenseText(header);
  EXPECT_EQ(header[0], 1) << "Mode 1";
  EXPECT_EQ(header.Be32(4), 5u);
  Answer msf = In(recorder, Cdb(10, 0x44).Set(1, 0x02).Be32(2, 5).Be16(7, 8), 8);
  EXPECT_EQ(msf[5], 0);
  EXPECT_EQ(msf[6], 2) << "00:02:05";
  EXPECT_EQ(msf[7], 5);
  EXPECT_TRUE(In(recorder, Cdb(10, 0x44).Be32(2, 500).Be16(7, 8), 8).Refused(5, 0x21, 0x00));
  Load(Medium::DvdPlusRw);
  EXPECT_TRUE(In(recorder, Cdb(10, 0x44).Be32(2, 0).Be16(7, 8), 8).Refused(5, 0x30, 0x02));
}

TEST_F(TrackAtOnceCd, RunOutReadsAlikeThroughReadTenAndReadCd) {
  ASSERT_EQ(ReadTrack(recorder, 1).Be32(24), 22u) << "20 data blocks and 2 run-out blocks";
  for (uint32_t lba : {20u, 21u}) {
    Answer user = Read10(recorder, lba, 1);
    ASSERT_TRUE(user.Good()) << lba << " " << SenseText(user);
    Answer raw = ReadCd(recorder, lba, 1, 0x10, 2);  // user data, expected Mode 1
    ASSERT_TRUE(raw.Good()) << lba << " " << SenseText(raw);
    EXPECT_EQ(user.data, raw.data) << lba;
  }
  EXPECT_TRUE(Read10(recorder, 22, 1).Refused(5, 0x21, 0x00));
  EXPECT_TRUE(ReadCd(recorder, 22, 1).Refused(5, 0x21, 0x00));
}

TEST_F(TrackAtOnceCd, ReadTwelveAndReadCdMsfReadAsTheirTenByteForms) {
  // READ(12): LBA in bytes 2-5, transfer length in bytes 6-9.
  Answer twelve = In(recorder, Cdb(12, 0xA8).Be32(2, 3).Be32(6, 4), 4 * 2048);
  ASSERT_TRUE(twelve.Good()) << SenseText(twelve);
  EXPECT_EQ(twelve.data, Blocks(3, 4, 2048, 0x42));
  EXPECT_TRUE(In(recorder, Cdb(12, 0xA8).Be32(2, 3).Be32(6, 0x80000001), 2048).Refused(5, 0x24, 0x00))
      << "more blocks than the buffer takes";
  // READ CD MSF from 00:02:03 to 00:02:05: LBAs 3 and 4.
  Answer msf = In(recorder, Cdb(12, 0xB9).Set(4, 2).Set(5, 3).Set(7, 2).Set(8, 5).Set(9, 0xF8), 2 * 2352);
  ASSERT_TRUE(msf.Good()) << SenseText(msf);
  EXPECT_EQ(msf.data, ReadCd(recorder, 3, 2).data);
  EXPECT_TRUE(In(recorder, Cdb(12, 0xB9).Set(4, 2).Set(5, 5).Set(7, 2).Set(8, 3).Set(9, 0xF8), 2352)
                  .Refused(5, 0x24, 0x00))
      << "the end before the start";
}

TEST_F(DriveCommands, VerifyMechanismStatusAndTheTimeoutPage) {
  Load(Medium::DvdPlusRw);
  ASSERT_TRUE(WriteRun(recorder, 0, 32, 2048).Good());
  EXPECT_TRUE(NoData(recorder, Cdb(10, 0x2F).Be32(2, 0).Be16(7, 32)).Good());
  EXPECT_TRUE(NoData(recorder, Cdb(10, 0x2F).Be32(2, 2295100).Be16(7, 8)).Refused(5, 0x21, 0x00)) << "past the end";
  EXPECT_TRUE(NoData(recorder, Cdb(10, 0x2F).Set(1, 0x02).Be16(7, 1)).Refused(5, 0x24, 0x00)) << "BYTCHK";
  Load(Medium::DvdPlusRw, false);
  EXPECT_TRUE(NoData(recorder, Cdb(10, 0x2F).Be16(7, 1)).Refused(5, 0x21, 0x00)) << "unformatted";
  Answer mechanism = In(recorder, Cdb(12, 0xBD).Be16(8, 8), 8);
  ASSERT_TRUE(mechanism.Good());
  EXPECT_EQ(mechanism.data, std::vector<uint8_t>(8, 0)) << "idle, tray shut, no changer";
  Answer timeout = ModeSense10(recorder, 0x1D);
  ASSERT_TRUE(timeout.Good());
  EXPECT_EQ(timeout[8], 0x1D);
  EXPECT_EQ(timeout[9], 0x0A);
  std::vector<uint8_t> list(timeout.data.begin(), timeout.data.begin() + 20);
  list[0] = list[1] = 0;
  EXPECT_TRUE(ModeSelect10(recorder, list).Good()) << "sent back as it is";
  list[8 + 4] = 0x04;  // TMOE
  EXPECT_TRUE(ModeSelect10(recorder, list).Refused(5, 0x26, 0x00));
}

}  // namespace
