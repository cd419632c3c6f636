// Writes the fuzz targets' seed corpora: small inputs made by the project's own writers and in
// the test streamer's byte layouts, plus the reproducers of past findings. Usage:
//   fuzz_seeds OUTDIR      (one folder per target, OUTDIR/<target>/<name>)
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compat/celt/celt.h"
#include "compat/utf8/portable/utf8.h"
#include "core/portable/aes.h"
#include "core/portable/base64.h"
#include "core/portable/byte_order.h"
#include "core/portable/config_ini.h"
#include "core/portable/profile_binary.h"
#include "core/portable/string_helpers.h"
#include "remote/portable/audio_package.h"
#include "remote/portable/session_wire.h"
#include "session/cvr/media/portable/gingle_message.h"
#include "session/cvr/media/portable/media_description.h"
#include "session/cvr/media/portable/multichannel.h"
#include "session/cvr/media/portable/pseudotcp.h"
#include "session/cvr/p2p/portable/relayport.h"
#include "session/cvr/p2p/portable/stun.h"
#include "session/cvr/query/portable/address_list.h"
#include "tests/native/gif_builder.h"
#include "tests/peers/streamer_media.h"
#include "tracking/portable/usage_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;
bool g_failed = false;

void MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "fuzz_seeds: cannot make %s: %s\n", path.c_str(), strerror(errno));
        g_failed = true;
    }
}

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    MakeDir(g_root + "/" + target);
    const std::string path = g_root + "/" + target + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        g_failed = true;
    }
    if (file) {
        fclose(file);
    }
}

Bytes FromString(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Utf16Le(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The input of a target that reads it with libFuzzer's FuzzedDataProvider: byte strings come
// from its front, integers from its back (the first integer read takes the last bytes, most
// significant first, as many as its range needs).
class ProviderInput {
public:
    void Take(const Bytes& bytes) { front_.insert(front_.end(), bytes.begin(), bytes.end()); }
    // An integer read in [min, max] that gives `value`.
    void Bool(bool value) { Integer(0, 255, value ? 1 : 0); }
    // A float read in [min, max] (from 32 bits) that gives about `value`.
    void Float(double min, double max, double value) {
        Integer(0, UINT32_MAX, int64_t((value - min) / (max - min) * double(UINT32_MAX)));
    }
    void Integer(int64_t min, int64_t max, int64_t value) {
        const uint64_t range = uint64_t(max) - uint64_t(min);
        const uint64_t v = uint64_t(value) - uint64_t(min);
        int count = 0;
        while (count < 8 && (range >> (8 * count)) > 0) {
            ++count;
        }
        for (int i = count - 1; i >= 0; --i) {
            back_.push_back(uint8_t(v >> (8 * i)));
        }
    }
    Bytes Done() const {
        Bytes out = front_;
        out.insert(out.end(), back_.rbegin(), back_.rend());
        return out;
    }

private:
    Bytes front_, back_;
};

const std::u16string kSampleText = u"Caf\u00e9 \u4e2d\u6587 \U0001F600 a+b/c%";

// The rich-text target (FuzzedDataProvider): a text's lines, and two layouts, one measured as a
// font would, one with broken measures and sizes.
void RichTextSeeds() {
    ProviderInput lines;
    lines.Bool(false);
    lines.Take(FromString("one\r\ntwo\n\nthree\rfour\r\n\r\r\nlast"));
    Seed("ui_rich_text_fuzz", "lines", lines.Done());
    for (bool broken : {false, true}) {
        ProviderInput in;
        in.Bool(true);
        in.Integer(0, 300, 40);  // characters
        for (double size : {200.0, 100.0}) {
            in.Bool(broken);
            if (broken) {
                in.Integer(0, 7, size > 150 ? 0 : 7);  // NaN wide, 7 high
            } else {
                in.Float(-100, 400, size);
            }
        }
        // The measurer's script: boxes per call, then x (value - 100), y step and width + 3 of
        // each box; broken boxes are NaN, infinite or negative.
        Bytes script = {uint8_t(broken ? 39 : 20)};
        for (int i = 0; i < 20; ++i) {
            const uint8_t x = broken ? uint8_t(i * 13 % 120) : uint8_t(100 + 6 * i);
            script.insert(script.end(), {x, uint8_t(i / 10), 9});
        }
        in.Integer(0, 512, int64_t(script.size()));
        in.Take(script);
        in.Integer(1, 40, 10);  // a run of 10 characters with a link, then one of 30 without
        in.Bool(true);
        in.Integer(1, 30, 30);
        in.Bool(false);
        in.Bool(true);  // the hit test: near alignment, a point on the link
        for (double at : {15.0, 5.0}) {
            in.Bool(false);
            in.Float(-100, 400, at);
        }
        Seed("ui_rich_text_fuzz", broken ? "layout_broken" : "layout", in.Done());
    }
}

// Pictures for the YCbCr conversion target (FuzzedDataProvider): sizes that reach the widest
// vectors and the columns after them, with steps longer than the rows.
void PictureSeeds() {
    struct Size {
        int width, height, extra;
    } sizes[] = {{80, 9, 0}, {15, 3, 3}, {33, 2, 7}};
    for (const Size& s : sizes) {
        ProviderInput in;
        in.Integer(-2, 80, s.width);
        in.Integer(-2, 9, s.height);
        in.Integer(-2, 7, s.extra);  // the steps: luma, chroma, picture
        in.Integer(-2, 7, s.extra);
        in.Integer(-2, 9, s.extra);
        in.Integer(0, 255, 255);  // alpha
        in.Integer(-1, 3, -1);    // no plane left out
        const int y_step = s.width + s.extra, c_step = (s.width + 1) / 2 + s.extra;
        const int rows = s.height, crows = (s.height + 1) / 2;
        int n = 0;
        for (int count : {y_step * rows, c_step * crows, c_step * crows}) {
            for (int i = 0; i < count; ++i, ++n) {
                in.Integer(0, 255, (n * 37 + 11) & 0xFF);
            }
        }
        Seed("compat_ipp_fuzz",
             "picture_" + std::to_string(s.width) + "x" + std::to_string(s.height), in.Done());
    }
}

void Utf8Seeds() {
    Seed("compat_utf8_fuzz", "text", FromString(utf8::FromUtf16(kSampleText)));
    // Reproducers: forms the old reader of CString took for text.
    Seed("compat_utf8_fuzz", "overlong_slash",
         FromString("a\xC0\xAF"
                    "b"));
    Seed("compat_utf8_fuzz", "overlong_nul",
         FromString("a\xC0\x80"
                    "b"));
    Seed("compat_utf8_fuzz", "encoded_surrogate", FromString("\xED\xA0\x80z"));
    Seed("compat_utf8_fuzz", "cut_sequence", FromString("\xE2\x41"));
}

void StringHelperSeeds() {
    const std::string target = "core_string_helpers_fuzz";
    Seed(target, "url", Utf16Le(StrExt::UrlEncode(kSampleText)));
    Seed(target, "scrambled", Utf16Le(ScrambleText(u"password1", 0x1234)));
    const std::string letters =
        EncodeProfileBinary(reinterpret_cast<const uint8_t*>("\x1F\xA0\x00\xFF"), 4);
    Seed(target, "profile_letters", FromString(letters));
    Seed(target, "address", Utf16Le(u"192.168.1.254"));
    Seed(target, "number", Utf16Le(StrExt::IntToString(-2147483647 - 1)));
    Seed(target, "password", Utf16Le(u"abcd1234abcd1234abcd12345"));
}

void ConfigSeeds() {
    ServerInfo a;
    a.name = u"Office \u00e9";
    a.address = u"10.0.0.7";
    a.uuid = u"{0123}";
    a.password = u"secret";
    a.port = u"6783";
    a.resolution = u"1920x1080";
    ServerInfo b = a;
    b.name = u"Lab";
    b.internet = 1;
    b.serverType = 8;
    Seed("core_config_ini_fuzz", "two_computers", SerializeIni(IniFromComputers({a, b})));
}

void CipherSeeds() {
    // Texts of 17, 16 and 15 bytes: two, one and no padding characters; one capacity too small.
    for (const char* secret : {"the stored secret", "the stored secre", "the stored secr"}) {
        const Bytes plain = FromString(secret);
        char text[64];
        if (Base64Encode(plain.data(), int(plain.size()), text, sizeof text)) {
            Seed("core_base64_decode_fuzz", "encoded_" + std::to_string(plain.size()),
                 Join({{60}, FromString(text)}));
            if (plain.size() == 16) {
                Seed("core_base64_decode_fuzz", "too_small", Join({{16}, FromString(text)}));
            }
        }
    }
    const Bytes plain = FromString("the stored secret");
    static const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char sealed[64];
    int length = sizeof sealed;
    if (AesEncrypt(plain.data(), int(plain.size()), key, 16, sealed, &length)) {
        Seed("core_aes_decrypt_fuzz", "sealed", Join({{0, 1}, Bytes(sealed, sealed + length)}));
    }
}

void SessionSeeds() {
    // The hello reply as the test streamer writes it.
    Bytes reply(44, 0);
    cvr::StoreBE16(&reply[2], 40);
    reply[5] = 0x10;
    cvr::StoreBE16(&reply[6], cvr::kPlatformWindows);
    cvr::StoreBE32(&reply[28], cvr::kServerCapVideoTimestamps | cvr::kServerCapCommandChannel);
    cvr::StoreBE32(&reply[32], 0x00020001);
    cvr::StoreBE32(&reply[36], 0x00640000);
    cvr::StoreBE32(&reply[40], 1920u << 16 | 1080u);
    Seed("remote_hello_reply_fuzz", "accepted", reply);
    reply[4] = 2;
    Seed("remote_hello_reply_fuzz", "busy_short", Bytes(reply.begin(), reply.begin() + 30));

    // Fixed records, each at the front of its own seed (the target reads every record from the
    // start of the input).
    Bytes control(cvr::kControlMsgSize), command(cvr::kCommandMsgSize),
        p2p(cvr::kP2PVideoHeaderSize), format(cvr::kAudioFormatPackageSize),
        auth(cvr::kAuthAndConnSize);
    cvr::EncodeControlMsg({cvr::kCtlFrameRequest, 1, 0}, control.data());
    cvr::EncodeCommandMsg(cvr::MakePingCommand(123456, 17), command.data());
    cvr::EncodeP2PVideoHeader({7, 4096, 0, 0}, p2p.data());
    cvr::AudioFormat audio;
    audio.sampleRate = 48000;
    audio.channelsField = 2;
    audio.frameSize = 480;
    cvr::EncodeAudioFormatPackage(audio, format.data());
    cvr::EncodeAuthAndConn(audio, true, auth.data());
    const std::string records = "remote_session_records_fuzz";
    Seed(records, "control", Join({control, command}));
    Seed(records, "command", command);
    Seed(records, "p2p_header", Join({p2p, command}));
    Seed(records, "audio_format", Join({format, command}));
    Seed(records, "auth_and_conn", Join({auth, command}));

    Bytes token(8);
    cvr::EncodeToken(4096, token.data());
    cvr::EncodeToken(33, token.data() + 4);
    Seed("remote_frame_header_fuzz", "tcp_header", Join({token, p2p}));
}

// The test streamer's answer: 104 bytes, name at 12, id flag at 76, id at 80.
Bytes StreamerAnswer(const char* name, uint8_t idSeed) {
    Bytes answer(104, 0);
    cvr::StoreBE16(&answer[2], 100);
    cvr::StoreBE16(&answer[8], cvr::kPlatformWindows);
    memcpy(&answer[12], name, strlen(name));
    cvr::StoreBE32(&answer[76], 1);
    for (int i = 0; i < 16; ++i) {
        answer[size_t(80 + i)] = uint8_t(idSeed * i + i);
    }
    return answer;
}

void DiscoverySeeds() {
    // The streamer's answer, and the TCP form with a content block.
    const Bytes answer = StreamerAnswer("test-streamer", 0x10);
    Seed("remote_probe_reply_fuzz", "udp", answer);
    Seed("remote_probe_reply_fuzz", "tcp", Join({{0}, answer}));
    Bytes head(answer.begin(), answer.begin() + 76);
    cvr::StoreBE16(&head[2], 72);
    head[10] |= 1;
    Bytes block(4);
    cvr::StoreBE32(block.data(), 16);
    Seed("remote_probe_reply_fuzz", "tcp_content",
         Join({{0}, head, block, Bytes(answer.begin() + 80, answer.end())}));
}

// A directory-change record as the folder watcher reads it: next offset, action, name length,
// UTF-16 name, padded to 4 bytes.
Bytes ChangeRecord(uint32_t action, const std::u16string& name, bool last) {
    const Bytes text = Utf16Le(name);
    const size_t size = (12 + text.size() + 3) / 4 * 4;
    Bytes record(12, 0);
    const uint32_t words[3] = {last ? 0u : uint32_t(size), action, uint32_t(text.size())};
    memcpy(record.data(), words, sizeof(words));  // little-endian, as the system writes it
    record.insert(record.end(), text.begin(), text.end());
    record.resize(size, 0);
    return record;
}

void ServerListSeeds() {
    const std::string target = "clientui_server_list_fuzz";
    // The store's write: config.ini.new added, config.ini removed, the new file renamed, then
    // config.ini modified.
    Seed(target, "store_write",
         Join({ChangeRecord(1, u"config.ini.new", false), ChangeRecord(2, u"config.ini", false),
               ChangeRecord(4, u"config.ini.new", false), ChangeRecord(5, u"config.ini", false),
               ChangeRecord(3, u"config.ini", true)}));
    // A finding: a next offset pointing into the record's own name.
    Bytes overlapping =
        Join({ChangeRecord(1, u"config.ini.new", false), ChangeRecord(3, u"config.ini", true)});
    overlapping[0] = 16;
    Seed(target, "overlapping_next", overlapping);
    // Operations: 0 LAN reply (address pick, 104 bytes), 1 roster record, 2 round end, 4 save a
    // found computer, 5 add one, 6 delete, 7 select or edit, 8 password confirmed.
    const Bytes alpha = StreamerAnswer("alpha", 0x10), beta = StreamerAnswer("beta", 0x11);
    // Two streamers found; one saved with its password; it answers from another address with
    // the same identity (it moves); the round ends; the user confirms the password there.
    Seed(target, "lan_move",
         Join({{0, 0}, alpha, {0, 1}, beta, {2}, {4, 0}, {2, 1}, {0, 3}, alpha, {2, 1}, {8, 0}}));
    // Roster records for the account, a look-alike, the client itself, then a logout notice.
    Seed(target, "roster",
         Join({{1, 0x08}, {1, 0x11}, {1, 0x02}, {1, 0x05}, {4, 0}, {1, 0x47}, {2}, {3, 0}}));
    // Hand-added computers, editing, deleting.
    Seed(target, "edits",
         Join({{5, 0},
               {5, 1},
               {0, 0},
               alpha,
               {7, 0},
               {7, 8},
               {7, 17},
               {7, 25},
               {6, 0},
               {3, 1},
               {9}}));
}

void MediaSeeds() {
    // Sound: the streamer's CELT frames of a tone, alone and in peer-to-peer packages.
    if (UseCeltAudio(48000, 480)) {
        const Bytes first = MakeTestAudioFrame(0), second = MakeTestAudioFrame(1);
        Bytes prefix = {2, 0, 0, 0, 0, 208};  // 48000 (third usual rate) / 64 + 2 x 208
        Seed("compat_celt_fuzz", "tone_48000_480", Join({prefix, first}));
        Bytes length1(4), length2(4);
        cvr::StoreLE32(length1.data(), uint32_t(first.size()));
        cvr::StoreLE32(length2.data(), uint32_t(second.size()));
        Seed("remote_audio_package_fuzz", "two_frames",
             Join({{2, 0}, length1, first, length2, second}));
    } else {
        g_failed = true;
    }
    // 32000/384 and a frame of one repeated byte.
    Seed("compat_celt_fuzz", "mode_32000_384_packet",
         Join({{0xA0, 0x07, 0xFE, 0x07, 0x00, 0xA0}, Bytes(77, 0x39), {0xE0}}));
    // Reproducers: 96000/960 and a one-byte frame, on which the library aborts; 96000/138, a
    // mode whose creation writes past the end of one of the library's tables.
    Seed("compat_celt_fuzz", "one_byte_96000_960", {0xFB, 0xFF, 0x00, 0x00, 0x01, 0xC0, 0xF8});
    Seed("compat_celt_fuzz", "mode_96000_138", Join({{3, 0, 0, 0, 0x40, 138}, Bytes(40, 0x5A)}));
    if (UseCeltAudio(48000, 960)) {
        Seed("compat_celt_fuzz", "tone_48000_960",
             Join({{2, 0, 0, 0, 1, 192}, MakeTestAudioFrame(0)}));
    }
    // Pictures: the streamer's H.264 frames of the test pattern, small, one and three a frame.
    if (UseH264Frames(64, 48)) {
        const Bytes key = MakeTestFrame(0), next = MakeTestFrame(1), third = MakeTestFrame(2);
        Seed("remote_h264_fuzz", "key_picture", key);
        Seed("remote_h264_fuzz", "three_pictures", Join({key, next, third}));
    } else {
        g_failed = true;
    }
}

void ToolkitSeeds() {
    // An extended dialog template with a font and two items, as the resource compiler lays it
    // out (items 4-byte aligned).
    Bytes t;
    auto u16 = [&](uint16_t v) { t.push_back(uint8_t(v)), t.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    auto text = [&](const std::u16string& s) {
        for (char16_t c : s) {
            u16(c);
        }
        u16(0);
    };
    auto align = [&] {
        while (t.size() % 4) {
            t.push_back(0);
        }
    };
    u16(1), u16(0xFFFF), u32(0), u32(0), u32(0x80C80040);  // DS_SETFONT
    u16(2), u16(0), u16(0), u16(200), u16(100);
    u16(0), u16(0), text(u"Title");  // no menu, default class
    u16(9), u16(400), t.push_back(0), t.push_back(1), text(u"Tahoma");
    for (uint32_t id : {1u, 2u}) {
        align();
        u32(0), u32(0), u32(0x50010000), u16(10), u16(20), u16(50), u16(14), u32(id);
        u16(0xFFFF), u16(0x0080), text(u"OK"), u16(0);  // button class, title, no extra
    }
    Seed("ui_dialog_template_fuzz", "two_items", t);
    RichTextSeeds();
    Seed("afx_format_fuzz", "mixed", FromString("%d %s %*d\x05\x41\x00\x7F\xFF\x80\x80\x80"));
    PictureSeeds();
}

// The data channel's frames (the target takes its cut count and cut positions from the end of
// the input) and a pseudo-TCP segment.
void MediaChannelSeeds() {
    Bytes stream;
    const int ids[] = {3, 4, 3, 5};
    const int lengths[] = {64, 0, 1, 300};
    for (int i = 0; i < 4; ++i) {
        Bytes payload(size_t(lengths[i]), uint8_t(i + 1));
        int len = 0;
        uint8_t* frame = cricket::MakeMultiChannelFrame(ids[i], payload.data(), lengths[i], &len);
        stream.insert(stream.end(), frame, frame + len);
        free(frame);
    }
    Seed("session_multichannel_fuzz", "frames", Join({stream, {0x50, 0x00, 0x05, 0x00, 2}}));
    Seed("session_multichannel_fuzz", "whole", Join({stream, {0}}));
}

// Two of our pseudo-TCP connections on a virtual clock, opened as the pseudo-TCP target opens
// its pair (conversation 0, the clock at 1000, the connect and four rounds 100 ms apart): the
// segments the sending side writes here lie in the sequence space of the target's receiver.
class PseudoTcpExchange {
public:
    // A segment the receiver took, and the clock when it went.
    struct Segment {
        uint32_t at;
        Bytes bytes;
    };

    PseudoTcpExchange() {
        a_.SetClock([this] { return now_; });
        b_.SetClock([this] { return now_; });
        a_.Connect();
        for (int i = 0; i < 4; ++i) {
            Deliver(&to_b_, &b_);
            Deliver(&to_a_, &a_);
            Tick(100);
        }
    }
    uint32_t now() const { return now_; }

    // Moves `size` bytes from the sender to the receiver, the clock stepping `step` ms a round;
    // `drop` says which of the sender's segments (counted from 0) are lost on the way. Returns
    // the sender's segments in the order the receiver took them.
    std::vector<Segment> Move(size_t size, uint32_t step, const std::function<bool(size_t)>& drop) {
        std::vector<Segment> taken;
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            data[i] = char('a' + i % 26);
        }
        size_t written = 0, received = 0, counted = 0;
        char buffer[4096];
        for (int round = 0; round < 20000 && received < size; ++round) {
            if (written < size) {
                const int n = a_.Send(data.data() + written, size - written);
                if (n > 0) {
                    written += size_t(n);
                }
            }
            std::vector<Bytes> segments;
            segments.swap(to_b_);
            for (const Bytes& segment : segments) {
                if (drop && drop(counted++)) {
                    continue;
                }
                taken.push_back({now_, segment});
                b_.NotifyPacket(reinterpret_cast<const char*>(segment.data()), segment.size());
            }
            Deliver(&to_a_, &a_);
            int n;
            while ((n = b_.Recv(buffer, sizeof buffer)) > 0) {
                received += size_t(n);
            }
            Tick(step);
        }
        return taken;
    }

private:
    struct Side : cricket::IPseudoTcpNotify {
        std::vector<Bytes>* out;
        explicit Side(std::vector<Bytes>* box) : out(box) {}
        void OnTcpOpen(cricket::PseudoTcp*) override {}
        void OnTcpReadable(cricket::PseudoTcp*) override {}
        void OnTcpWriteable(cricket::PseudoTcp*) override {}
        void OnTcpClosed(cricket::PseudoTcp*, uint32_t) override {}
        WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* data, size_t len) override {
            out->emplace_back(data, data + len);
            return WR_SUCCESS;
        }
    };
    void Deliver(std::vector<Bytes>* box, cricket::PseudoTcp* to) {
        std::vector<Bytes> segments;
        segments.swap(*box);
        for (const Bytes& segment : segments) {
            to->NotifyPacket(reinterpret_cast<const char*>(segment.data()), segment.size());
        }
    }
    void Tick(uint32_t ms) {
        now_ += ms;
        a_.NotifyClock(now_);
        b_.NotifyClock(now_);
    }

    uint32_t now_ = 1000;
    std::vector<Bytes> to_a_, to_b_;
    Side side_a_{&to_b_}, side_b_{&to_a_};
    cricket::PseudoTcp a_{&side_a_, 0, nullptr}, b_{&side_b_, 0, nullptr};
};

// The pseudo-TCP target's operations (FuzzedDataProvider): 0 hands the receiver a segment
// (length, bytes, whether to zero its conversation), 1 makes the sender write, 2 moves the
// clock, 3 gives the receiver an MTU.
class PseudoTcpOps {
public:
    // `now`: the target's clock when its operations begin (for Replay).
    explicit PseudoTcpOps(uint32_t now = 0) : now_(now) {}
    void Segment(const Bytes& bytes) {
        in_.Integer(0, 3, 0);
        in_.Integer(0, 2000, int64_t(bytes.size()));
        in_.Take(bytes);
        in_.Bool(false);
    }
    void Write(size_t size) {
        in_.Integer(0, 3, 1);
        in_.Integer(1, 5000, int64_t(size));
    }
    void Time(uint32_t ms) {
        in_.Integer(0, 3, 2);
        in_.Integer(0, 4000, ms);
        now_ += ms;
    }
    void Mtu(uint16_t mtu) {
        in_.Integer(0, 3, 3);
        in_.Integer(0, 65535, mtu);
    }
    // The segments as the receiver took them, the clock moved to each one's time first.
    void Replay(const std::vector<PseudoTcpExchange::Segment>& segments) {
        for (const auto& segment : segments) {
            while (segment.at > now_) {
                Time(std::min<uint32_t>(segment.at - now_, 4000));
            }
            Segment(segment.bytes);
        }
    }
    Bytes Done() const { return in_.Done(); }

private:
    ProviderInput in_;
    uint32_t now_;
};

// Segments of real exchanges for the target's receiver: in order, out of order, with losses
// and the sender's retransmissions, and ending in a reset; and the target's own sender driven
// through writes, time and MTU changes. A hand-made data segment stays beside them.
void PseudoTcpSeeds() {
    const std::string target = "session_pseudotcp_fuzz";
    {
        PseudoTcpExchange exchange;
        const uint32_t start = exchange.now();
        const auto segments = exchange.Move(12000, 10, nullptr);
        PseudoTcpOps in_order(start);
        in_order.Replay(segments);
        Seed(target, "exchange", in_order.Done());

        // Each pair of neighbours swapped: every other segment arrives ahead of its turn.
        auto swapped = segments;
        for (size_t i = 0; i + 1 < swapped.size(); i += 2) {
            std::swap(swapped[i].bytes, swapped[i + 1].bytes);
        }
        PseudoTcpOps reordered(start);
        reordered.Replay(swapped);
        Seed(target, "reordered", reordered.Done());

        // The data again after it all (duplicates), and a segment turned into a reset.
        PseudoTcpOps twice(start);
        twice.Replay(segments);
        for (const auto& segment : segments) {
            twice.Segment(segment.bytes);
        }
        Bytes reset = segments.back().bytes;
        reset[13] = 0x04;
        twice.Segment(reset);
        Seed(target, "duplicates_then_reset", twice.Done());
    }
    {
        // Every fifth segment lost: the receiver sees gaps, then the retransmissions that fill
        // them, after the sender's time-outs.
        PseudoTcpExchange exchange;
        PseudoTcpOps lossy(exchange.now());
        lossy.Replay(exchange.Move(12000, 20, [](size_t i) { return i % 5 == 2; }));
        Seed(target, "losses", lossy.Done());
    }
    {
        // The target's own sender: writes larger than its window, MTUs from the smallest to
        // none, and the clock run on to the retransmission and idle timers.
        PseudoTcpOps ops;
        for (size_t size : {5000, 5000, 1, 4096, 5000}) {
            ops.Write(size);
        }
        ops.Time(10);
        ops.Mtu(576);
        ops.Write(3000);
        ops.Time(4000);
        ops.Mtu(0);
        ops.Write(2000);
        ops.Mtu(65535);
        ops.Time(120);
        ops.Write(5000);
        ops.Time(4000);
        ops.Time(4000);
        Seed(target, "writes", ops.Done());
    }
    // A data segment of conversation 0 (sequence 1, acknowledgement 1, window 32768).
    Bytes segment = {0,    0, 0, 0, 0,    0,    0, 1, 0, 0, 0,   1,   0,   0,
                     0x80, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 0, 'd', 'a', 't', 'a'};
    Seed(target, "segment", Join({segment, {0, 28, 0}}));
}

// A TCP-STUN answer after its request's 16-byte transaction id: one with a MAPPED-ADDRESS behind
// a padded attribute, one without attributes.
void StunSeeds() {
    const Bytes id = FromString("0123456789abcdef");
    const Bytes mapped = {0x80, 0x22, 0, 5, 't', 'e', 's',  't',  '!', 0,  0, 0,
                          0x00, 0x01, 0, 8, 0,   1,   0x9c, 0x41, 198, 18, 0, 7};
    Seed("session_stun_reply_fuzz", "mapped",
         Join({id, {0x01, 0x01, 0, uint8_t(mapped.size())}, id, mapped}));
    Seed("session_stun_reply_fuzz", "empty", Join({id, {0x01, 0x01, 0, 0}, id}));
    // Finding: a MAPPED-ADDRESS followed by an attribute that runs past the end.
    Seed("session_stun_reply_fuzz", "mapped-then-overrun",
         Join({id,
               {0x01, 0x01, 0, 16},
               id,
               {0x00, 0x01, 0, 8, 0, 1, 0x9c, 0x41, 198, 18, 0, 7},
               {0xff, 0xff, 0xff, 0xff}}));
}

// The transport's and the relay's STUN messages as the codec writes them.
void StunCodecSeeds() {
    const char* target = "session_stun_codec_fuzz";
    const std::string id = "ABCDEFGHIJKLMNOP";
    const talk_base::SocketAddress address("198.18.0.1", 40000);
    auto seed = [&](const std::string& name, uint16_t type,
                    const std::function<void(cricket::StunMessage*)>& fill) {
        cricket::StunMessage m;
        m.SetType(type);
        m.SetTransactionID(id);
        fill(&m);
        Seed(target, name, FromString(m.Write()));
    };
    const std::string user = "rRrRrRrRrRrRrRr1lLlLlLlLlLlLlLl2";
    seed("server-request", cricket::STUN_BINDING_REQUEST, [](cricket::StunMessage*) {});
    seed("check", cricket::STUN_BINDING_REQUEST,
         [&](cricket::StunMessage* m) { m->AddByteString(cricket::STUN_ATTR_USERNAME, user); });
    seed("check-answer", cricket::STUN_BINDING_RESPONSE, [&](cricket::StunMessage* m) {
        m->AddByteString(cricket::STUN_ATTR_USERNAME, user);
        m->AddAddress(cricket::STUN_ATTR_MAPPED_ADDRESS, address);
    });
    seed("stale-credentials", cricket::STUN_BINDING_ERROR_RESPONSE, [&](cricket::StunMessage* m) {
        m->AddByteString(cricket::STUN_ATTR_USERNAME, user);
        m->AddErrorCode(cricket::STUN_ERROR_STALE_CREDENTIALS,
                        cricket::STUN_ERROR_REASON_STALE_CREDENTIALS);
    });
    seed("unknown-attributes", cricket::STUN_BINDING_ERROR_RESPONSE, [](cricket::StunMessage* m) {
        m->AddErrorCode(cricket::STUN_ERROR_UNKNOWN_ATTRIBUTE,
                        cricket::STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE);
        m->AddUnknownAttributes({0x0021, 0x8022});
    });
    const std::string cookie(cricket::STUN_MAGIC_COOKIE_VALUE, 4);
    seed("relay-allocate", cricket::STUN_ALLOCATE_REQUEST, [&](cricket::StunMessage* m) {
        m->AddByteString(cricket::STUN_ATTR_MAGIC_COOKIE, cookie);
        m->AddByteString(cricket::STUN_ATTR_USERNAME, "relayUserName016");
    });
    seed("relay-allocate-answer", cricket::STUN_ALLOCATE_RESPONSE, [&](cricket::StunMessage* m) {
        m->AddByteString(cricket::STUN_ATTR_MAGIC_COOKIE, cookie);
        m->AddUInt32(cricket::STUN_ATTR_LIFETIME, 600);
        m->AddAddress(cricket::STUN_ATTR_MAPPED_ADDRESS, address);
    });
    seed("relay-send", cricket::STUN_SEND_REQUEST, [&](cricket::StunMessage* m) {
        m->AddByteString(cricket::STUN_ATTR_MAGIC_COOKIE, cookie);
        m->AddByteString(cricket::STUN_ATTR_USERNAME, "relayUserName016");
        m->AddAddress(cricket::STUN_ATTR_DESTINATION_ADDRESS, address);
        m->AddUInt32(cricket::STUN_ATTR_OPTIONS, 1);
        m->AddByteString(cricket::STUN_ATTR_DATA, "hello");
    });
    seed("relay-data", cricket::STUN_DATA_INDICATION, [&](cricket::StunMessage* m) {
        m->AddByteString(cricket::STUN_ATTR_MAGIC_COOKIE, cookie);
        m->AddAddress(cricket::STUN_ATTR_SOURCE_ADDRESS2, address);
        m->AddByteString(cricket::STUN_ATTR_DATA, "abc");
    });
    // As the relay port writes them: its allocate request and send requests (with and without
    // the lock, a session's own cookie), and a relay's data indication and refusal.
    const std::string relay_user = "relayUserName016";
    auto written = [&](const char* name, const cricket::StunMessage& m) {
        Seed(target, name, FromString(m.Write()));
    };
    written("relay-port-allocate", cricket::MakeRelayAllocateRequest("k3Pq9Zt7", relay_user));
    written("relay-port-send-lock",
            cricket::MakeRelaySendRequest(cookie, relay_user, address, true, "payload"));
    written("relay-port-send", cricket::MakeRelaySendRequest("k3Pq9Zt7", relay_user, address, false,
                                                             std::string(40, '\x80')));
    seed("relay-data-check", cricket::STUN_DATA_INDICATION, [&](cricket::StunMessage* m) {
        cricket::StunMessage check;
        check.SetType(cricket::STUN_BINDING_REQUEST);
        check.AddByteString(cricket::STUN_ATTR_USERNAME, relay_user + "peerFragment0016");
        m->AddByteString(cricket::STUN_ATTR_MAGIC_COOKIE, cookie);
        m->AddAddress(cricket::STUN_ATTR_SOURCE_ADDRESS2, address);
        m->AddByteString(cricket::STUN_ATTR_DATA, check.Write());
    });
    seed("relay-refused", cricket::STUN_ALLOCATE_ERROR_RESPONSE, [&](cricket::StunMessage* m) {
        m->AddByteString(cricket::STUN_ATTR_MAGIC_COOKIE, cookie);
        m->AddErrorCode(cricket::STUN_ERROR_UNAUTHORIZED, cricket::STUN_ERROR_REASON_UNAUTHORIZED);
    });
    // A cookie that only begins with the constant: no relay's refusal.
    seed("relay-refused-long-cookie", cricket::STUN_BINDING_ERROR_RESPONSE,
         [&](cricket::StunMessage* m) {
             m->AddByteString(cricket::STUN_ATTR_MAGIC_COOKIE, cookie + "Zt8k");
             m->AddErrorCode(cricket::STUN_ERROR_BAD_REQUEST,
                             cricket::STUN_ERROR_REASON_BAD_REQUEST);
         });
    // Finding: an error word of class 7 (no RFC 3489 class) that did not write back the same.
    seed("error-class-7", cricket::STUN_BINDING_ERROR_RESPONSE, [](cricket::StunMessage* m) {
        m->AddAttribute(cricket::STUN_ATTR_ERROR_CODE, std::string("\x00\x00\x2f\x47", 4) + "GHIJ");
    });
}

// The session messages of a call as the session layer writes them, and the per-content forms.
void SessionDescriptionSeeds() {
    const char* target = "session_media_description_fuzz";
    const char* types[] = {cricket::NS_COMMON_SESSION, cricket::NS_JINGLE_RTP,
                           cricket::NS_SESSION_DC, cricket::NS_SESSION_RV, cricket::NS_SESSION_PV};
    int index = 0;
    for (const char* type : types) {
        cricket::SessionDescription* offer = cricket::CreateMediaOffer(type, true, "data");
        cricket::GingleMessage message;
        message.to = "user@corvane.net/streamer";
        message.sid = "123";
        message.initiator = "user@corvane.net/client";
        message.description.reset(cricket::WriteMediaSessionDescription(offer));
        buzz::XmlElement* stanza = cricket::WriteGingleMessage(message);
        Seed(target, "initiate" + std::to_string(index++), FromString(stanza->Str()));
        delete stanza;
        delete offer;
    }
    cricket::GingleMessage candidates;
    candidates.type = cricket::GingleMessage::CANDIDATES;
    candidates.sid = "123";
    candidates.initiator = "user@corvane.net/client";
    cricket::Candidate candidate;
    candidate.set_name("data");
    candidate.set_address(talk_base::SocketAddress(0x0A000001, 50000));
    candidate.set_type("local");
    candidate.set_username("abc");
    candidates.candidates.push_back(candidate);
    buzz::XmlElement* stanza = cricket::WriteGingleMessage(candidates);
    Seed(target, "candidates", FromString(stanza->Str()));
    delete stanza;
    Seed(target, "rtp",
         FromString("<description xmlns='urn:xmpp:jingle:apps:rtp:1' rtp='1' video_rtp='1'/>"));
    cricket::VideoContentDescription video;
    video.set_ssrc(42);
    buzz::XmlElement* content = nullptr;
    cricket::WriteError error;
    if (cricket::WriteMediaContent(cricket::PROTOCOL_GINGLE, &video, &content, &error)) {
        Seed(target, "gingle-video", FromString(content->Str()));
        delete content;
    }
}

}  // namespace

// The streamer's media code keeps its coders for the life of the process.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

// Stanzas to a session manager with a placed session ("$SID", with the peer) and a received one
// ("7"): a NUL between stanzas, each led by its sender (0 the peer, 1 a third JID, 2 none).
void SessionManagerSeeds() {
    const char* target = "session_manager_fuzz";
    const char* self = "alice@example.org/desk";
    const char* peer = "bob@example.org/host";
    auto message = [&](cricket::GingleMessage::Type type, const std::string& sid,
                       const std::string& initiator, const char* description_type) {
        cricket::GingleMessage m;
        m.type = type;
        m.to = self;
        m.stanza_id = "s" + std::to_string(static_cast<int>(type));
        m.sid = sid;
        m.initiator = initiator;
        if (description_type) {
            cricket::SessionDescription* offer =
                cricket::CreateMediaOffer(description_type, false, "data");
            cricket::SessionDescription* answer = cricket::CreateMediaAnswer(offer);
            m.description.reset(cricket::WriteMediaSessionDescription(
                type == cricket::GingleMessage::ACCEPT ? answer : offer));
            delete answer;
            delete offer;
        }
        if (type == cricket::GingleMessage::REDIRECT) {
            m.redirect_target = "user@corvane.net/elsewhere";
        }
        if (type == cricket::GingleMessage::CANDIDATES ||
            type == cricket::GingleMessage::TRANSPORT_INFO) {
            cricket::Candidate c;
            c.set_name("data");
            c.set_address(talk_base::SocketAddress(0x7F000001, 50000));
            c.set_type("local");
            c.set_username("abc");
            m.candidates.push_back(c);
        }
        buzz::XmlElement* stanza = cricket::WriteGingleMessage(m);
        const std::string text = stanza->Str();
        delete stanza;
        return text;
    };
    // Stanzas behind their sender's number (0 the peer, 1 a third JID, 2 none), NUL between
    // them. The peer's number is written as 3: a NUL would end its piece before the stanza.
    auto join = [](std::initializer_list<std::pair<char, std::string>> pieces) {
        std::string out;
        for (const auto& piece : pieces) {
            if (!out.empty())
                out.push_back('\0');
            out.push_back(piece.first == 0 ? 3 : piece.first);
            out += piece.second;
        }
        return FromString(out);
    };
    using M = cricket::GingleMessage;
    Seed(target, "placed_answered",
         join({{0, message(M::ACCEPT, "$SID", self, cricket::NS_SESSION_DC)},
               {0, message(M::TRANSPORT_ACCEPT, "$SID", self, nullptr)},
               {0, message(M::CANDIDATES, "$SID", self, nullptr)},
               {0, message(M::TERMINATE, "$SID", self, nullptr)}}));
    Seed(target, "placed_older_peer",
         join({{0, message(M::ACCEPT, "$SID", self, cricket::NS_SESSION_DC)},
               {0, message(M::TRANSPORT_INFO, "$SID", self, nullptr)},
               {0, message(M::INFO, "$SID", self, nullptr)},
               {0, message(M::TERMINATE, "$SID", self, nullptr)}}));
    Seed(target, "placed_redirected", join({{0, message(M::REDIRECT, "$SID", self, nullptr)}}));
    // Reproducer: the target named the placed session by asking the session itself, which the
    // first terminate had ended.
    Seed(target, "terminated_twice",
         join({{0, message(M::TERMINATE, "$SID", self, nullptr)},
               {0, message(M::TERMINATE, "$SID", self, nullptr)}}));
    Seed(target, "third_party",
         join({{1, message(M::ACCEPT, "$SID", self, cricket::NS_SESSION_DC)},
               {1, message(M::TERMINATE, "7", peer, nullptr)},
               {1, message(M::INITIATE, "9", "mallory@example.org/x", cricket::NS_SESSION_RV)},
               {2, message(M::CANDIDATES, "7", peer, nullptr)}}));
    Seed(target, "received_side",
         join({{0, message(M::CANDIDATES, "7", peer, nullptr)},
               {0, message(M::ACCEPT, "7", peer, cricket::NS_COMMON_SESSION)},
               {0, message(M::INITIATE, "7", peer, cricket::NS_COMMON_SESSION)},
               {0, message(M::REJECT, "$SID", self, nullptr)},
               {0, message(M::TERMINATE, "7", peer, nullptr)}}));
}

// The address-list exchange as the project writes it: answers of both kinds, with local,
// mapped and public entries.
std::vector<std::string> AddressStanzas() {
    std::vector<UpnpAddressEntry> entries(3);
    const uint32_t addresses[] = {0xC0A8010A, 0xC6336407, 0xCB007105};
    const uint16_t types[] = {0, 2, 4};
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].entry.address = addresses[i];
        entries[i].entry.ptype = types[i];
        entries[i].entry.pversion = 1;
        entries[i].entry.ports[0] = uint16_t(6783 + i);
        entries[i].entry.ports[1] = uint16_t(6883 + i);
        entries[i].entry.ports[2] = uint16_t(6983 + i);
    }
    std::vector<std::string> out;
    for (int kind : {buzz::ADDRESS_LIST, buzz::ADDRESS_INFO}) {
        buzz::XmlElement* answer =
            buzz::MakeAddressAnswer("7", "user@corvane.net/client", entries, kind, 0x80000001u);
        out.push_back(answer->Str());
        delete answer;
        buzz::XmlElement* request =
            buzz::MakeAddressRequest("8", "user@corvane.net/streamer", kind, 1);
        out.push_back(request->Str());
        delete request;
    }
    return out;
}

void AddressListSeeds() {
    int n = 0;
    for (const std::string& stanza : AddressStanzas()) {
        Seed("session_address_list_fuzz", "written_" + std::to_string(++n), FromString(stanza));
    }
}

// A stream as the XMPP server would carry the project's stanzas: the stream header, then the
// session messages of every type and the address-list exchange; the first byte is where the
// parser's input is cut in two.
void StanzaParserSeeds() {
    std::string stream =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "from='corvane.net' id='1' version='1.0'>";
    for (int type = cricket::GingleMessage::INITIATE; type <= cricket::GingleMessage::REDIRECT;
         ++type) {
        cricket::GingleMessage m;
        m.type = static_cast<cricket::GingleMessage::Type>(type);
        m.to = "user@corvane.net/streamer";
        m.stanza_id = "cvrs" + std::to_string(type);
        m.sid = "4052881291";
        m.initiator = "user@corvane.net/client";
        if (type == cricket::GingleMessage::INITIATE || type == cricket::GingleMessage::ACCEPT) {
            cricket::SessionDescription* offer =
                cricket::CreateMediaOffer(cricket::NS_COMMON_SESSION, false, "data");
            m.description.reset(cricket::WriteMediaSessionDescription(offer));
            delete offer;
        }
        if (type == cricket::GingleMessage::CANDIDATES ||
            type == cricket::GingleMessage::TRANSPORT_INFO) {
            cricket::Candidate c;
            c.set_name("control");
            c.set_address(talk_base::SocketAddress(0xC0A8010A, 50000));
            c.set_protocol("udp");
            c.set_type("local");
            c.set_preference(1);
            c.set_username("aB3dE5gH7jK9mN1p");
            c.set_password("qR2tU4wX6zA8cE0g");
            m.candidates.push_back(c);
        }
        if (type == cricket::GingleMessage::REDIRECT) {
            m.redirect_target = "user@corvane.net/elsewhere";
        }
        buzz::XmlElement* stanza = cricket::WriteGingleMessage(m);
        stream += stanza->Str();
        delete stanza;
    }
    for (const std::string& stanza : AddressStanzas()) {
        stream += stanza;
    }
    for (uint8_t cut : {uint8_t(0), uint8_t(97), uint8_t(211)}) {
        Bytes bytes{cut};
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        Seed("jingle_stanza_parser_fuzz", "written_cut" + std::to_string(cut), bytes);
    }
}

// The video channel's payloads as session_video_payload_fuzz reads them: three frames of three
// fragments each, taken and given back, a raw payload and a jump to another frame number.
void VideoPayloadSeeds() {
    ProviderInput in;
    constexpr int kSlot = 4096;  // the target's slot size
    auto fragment = [&](uint8_t op, int frameStep, int size, int offset, int length, int seqStep) {
        in.Integer(0, 255, op);
        in.Integer(-2, 3, frameStep);
        if (op & 2) {
            in.Integer(0, UINT32_MAX, 0x7FFF0000);
        }
        in.Integer(-2, kSlot + 2, size);
        in.Integer(-2, kSlot + 2, offset);
        in.Integer(0, 300, length);
        Bytes data(static_cast<size_t>(length), 0);
        for (int i = 0; i < length; ++i) {
            data[size_t(i)] = uint8_t(1 + (offset + i) % 251);
        }
        in.Take(data);
        in.Integer(-1, 3, seqStep);
        in.Integer(0, 255, 10);  // the clock's step
    };
    for (int frame = 0; frame < 3; ++frame) {
        fragment(0x00, frame == 0 ? 0 : 1, 900, 0, 300, 1);
        fragment(0x00, 0, 900, 600, 300, 1);  // out of order
        fragment(0x04, 0, 900, 300, 300, 1);  // the last one: the reader takes the frame
        in.Integer(0, 255, 0x09);             // a raw payload, and the frame given back
        in.Integer(0, 64, 5);
        in.Take({1, 2, 3, 4, 5});
        in.Integer(0, 255, 10);
    }
    fragment(0x06, 0, 200, 0, 200, 1);  // another frame number, whole in one fragment
    Seed("session_video_payload_fuzz", "three_frames", in.Done());
}

// The usage records' readers: the first byte picks the reply, the address or a session INI.
void UsageRecordSeeds() {
    const std::string target = "tracking_usage_records_fuzz";
    Seed(target, "reply_sent", Join({{0}, FromString(" 42\r\n")}));
    Seed(target, "reply_refused", Join({{0x80}, FromString("1")}));
    Seed(target, "reply_zero", Join({{3}, FromString("000")}));
    Seed(target, "address", Join({{1}, FromString("https://usage.corvane.net:8443/ping/up.php")}));
    IniDocument ini;
    tracking::ApplyWrites(ini, tracking::OpenCloseWrites(u"2010-09-15 14:30:00", u"1920*1080",
                                                         u"2010-09-15 15:00:00"));
    for (int n = 0; n < 2; ++n) {
        tracking::SessionValues values;
        values.startTime = u"2010-09-15 14:3" + std::u16string(1, char16_t(u'1' + n)) + u":00";
        values.stopTime = u"2010-09-15 14:4" + std::u16string(1, char16_t(u'1' + n)) + u":00";
        values.connCode = n == 0 ? u"0" : u"3";
        values.exitCode = n == 0 ? u"23" : u"0";
        values.servResv = u"1024*768";
        tracking::ApplyWrites(ini, tracking::SessionSectionWrites(n, values));
    }
    Seed(target, "session_ini_text", Join({{2}, FromString(tracking::IniText(ini))}));
    Seed(target, "session_ini_utf16", Join({{5}, SerializeIni(ini)}));
}

// GIF files as the animated pictures beside the program are: a looping animation of frames with
// their waits and disposals, one with a table of its own, a comment.
void GifSeeds() {
    GifBuilder gif(16, 12);
    gif.Application().Comment("cvr");
    for (int frame = 0; frame < 4; ++frame) {
        gif.Control(frame * 7, frame % 4).Image(frame, frame, 8, 6, frame == 2);
    }
    gif.Trailer();
    Seed("ui_gif_fuzz", "four_frames", gif.bytes);
    Seed("ui_gif_fuzz", "one_frame", GifBuilder(2, 2).Image(0, 0, 2, 2).Trailer().bytes);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 2;
    }
    g_root = argv[1];
    MakeDir(g_root);
    Utf8Seeds();
    StringHelperSeeds();
    ConfigSeeds();
    CipherSeeds();
    SessionSeeds();
    DiscoverySeeds();
    ServerListSeeds();
    MediaSeeds();
    ToolkitSeeds();
    MediaChannelSeeds();
    PseudoTcpSeeds();
    StunSeeds();
    StunCodecSeeds();
    SessionDescriptionSeeds();
    SessionManagerSeeds();
    AddressListSeeds();
    StanzaParserSeeds();
    VideoPayloadSeeds();
    UsageRecordSeeds();
    GifSeeds();
    return g_failed ? 1 : 0;
}
