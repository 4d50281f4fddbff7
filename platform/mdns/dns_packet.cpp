/*
 * Translates DNS messages between wire bytes and Message structures, with the name compression of
 * RFC 1035 in both directions. In decode, a Reader walks the header, the questions and the three
 * record sections in wire order, and the first malformed item fails the whole message. In encode,
 * a Writer lays out the same order and remembers where names began, so later ones can point back
 * to them. Names compare without regard to ASCII case, and Name::key gives the matching form for
 * use in maps.
 */
#include "platform/mdns/dns_packet.h"

#include <algorithm>
#include <map>

namespace mdns {

namespace {

// Folds A to Z alone, whatever the locale, so the bytes of UTF-8 labels are compared as they are.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool labelEquals(const std::string& x, const std::string& y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (lowerAscii(x[i]) != lowerAscii(y[i])) return false;
  return true;
}

// The smallest possible question (root name, type, class) and record (plus TTL and length).
constexpr size_t minQuestionBytes = 5;
constexpr size_t minRecordBytes = 11;
// A name of at most 255 bytes has at most 127 labels, so more jumps than that mean a loop
// even though each pointer already has to point backwards.
constexpr int maxPointerJumps = 128;

// A bounds-checked cursor over borrowed bytes, which must outlive it. The number and byte reads
// test the remaining length first and leave the position alone when they fail.
class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}

  bool u8(uint8_t& v) {
    if (pos_ + 1 > n_) return false;
    v = d_[pos_++];
    return true;
  }
  bool u16(uint16_t& v) {
    if (pos_ + 2 > n_) return false;
    v = static_cast<uint16_t>((d_[pos_] << 8) | d_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (pos_ + 4 > n_) return false;
    v = (uint32_t(d_[pos_]) << 24) | (uint32_t(d_[pos_ + 1]) << 16) | (uint32_t(d_[pos_ + 2]) << 8) |
        uint32_t(d_[pos_ + 3]);
    pos_ += 4;
    return true;
  }

  // RFC 1035 §4.1.4: a name is labels ending in a zero byte or a pointer to an earlier name.
  // Each pointer must point before the label that holds it, so following pointers always
  // moves backwards and cannot loop.
  bool name(Name& out) { return nameAt(pos_, out, &pos_); }

  // Reads a name starting at any offset. The position after it is reported through after, which is
  // where the name ends in the record being read, not where a pointer led.
  bool nameAt(size_t at, Name& out, size_t* after) {
    out.labels.clear();
    size_t p = at;
    size_t wireBytes = 1;  // the final zero byte
    int jumps = 0;
    bool jumped = false;
    while (true) {
      if (p >= n_) return false;
      uint8_t len = d_[p];
      if ((len & 0xC0) == 0xC0) {
        if (p + 2 > n_) return false;
        // The low 14 bits are an offset from the start of the message: bytes C0 0C give 12, the
        // first byte after the header.
        size_t target = (size_t(len & 0x3F) << 8) | d_[p + 1];
        if (target >= p || ++jumps > maxPointerJumps) return false;
        // Only the first pointer sets the end: whatever follows it is read elsewhere in the
        // packet.
        if (!jumped && after) *after = p + 2;
        jumped = true;
        p = target;
        continue;
      }
      if ((len & 0xC0) != 0) return false;  // 0x40 and 0x80 label types are not used
      if (len == 0) {
        if (!jumped && after) *after = p + 1;
        return true;
      }
      if (p + 1 + len > n_) return false;
      // Counts the expanded name, so pointers cannot build one longer than maxNameBytes out of a
      // small packet.
      wireBytes += 1 + len;
      if (wireBytes > maxNameBytes) return false;
      out.labels.emplace_back(reinterpret_cast<const char*>(d_ + p + 1), len);
      p += 1 + len;
    }
  }

  bool bytes(size_t len, std::string& out) {
    if (pos_ + len > n_) return false;
    out.assign(reinterpret_cast<const char*>(d_ + pos_), len);
    pos_ += len;
    return true;
  }

  size_t pos() const { return pos_; }
  size_t left() const { return n_ - pos_; }
  void seek(size_t p) { pos_ = p; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

// Parses the data by type, then goes back and copies it raw. The parse has to end exactly at the
// stated length, so a record that disagrees with its own length is refused.
bool readRecord(Reader& r, Record& rec) {
  uint16_t cls = 0, rdlen = 0;
  if (!r.name(rec.name) || !r.u16(rec.type) || !r.u16(cls) || !r.u32(rec.ttl) || !r.u16(rdlen)) return false;
  rec.cacheFlush = (cls & classTopBit) != 0;
  if (rdlen > r.left()) return false;
  size_t start = r.pos();
  size_t end = start + rdlen;
  bool ok = true;
  switch (rec.type) {
    case typePTR:
      // A pointer may lead out of the record's data, but the name's own bytes must fill that data
      // exactly.
      ok = r.name(rec.ptr) && r.pos() == end;
      break;
    case typeSRV:  // RFC 2782
      ok = r.u16(rec.srv.priority) && r.u16(rec.srv.weight) && r.u16(rec.srv.port) && r.name(rec.srv.target) &&
           r.pos() == end;
      break;
    case typeTXT: {  // RFC 6763 §6.1: length-prefixed strings filling the data
      while (ok && r.pos() < end) {
        uint8_t len = 0;
        std::string s;
        // Checked against the record's end as well as the packet's, so a string cannot run into
        // the next record.
        ok = r.u8(len) && r.pos() + len <= end && r.bytes(len, s);
        // A lone empty string stands for "no data" and is not a record of its own.
        if (ok && len > 0) rec.txt.push_back(std::move(s));
      }
      break;
    }
    case typeA:
      ok = rdlen == 4;
      break;
    case typeAAAA:
      ok = rdlen == 16;
      break;
    default:
      break;
  }
  if (!ok) return false;
  // Back to the start of the data; reading rdlen bytes then leaves the cursor at the next record
  // even for types not parsed above.
  r.seek(start);
  if (!r.bytes(rdlen, rec.raw)) return false;
  if (rec.type == typeA) std::copy_n(rec.raw.begin(), 4, rec.a.begin());
  if (rec.type == typeAAAA) std::copy_n(rec.raw.begin(), 16, rec.aaaa.begin());
  if (rec.type == typePTR || rec.type == typeSRV) rec.raw.clear();  // compressed form is meaningless alone
  return true;
}

bool readRecords(Reader& r, uint16_t count, std::vector<Record>& out) {
  // Refuses an impossible count before resize allocates for it: 65535 records would need at least
  // 720885 bytes.
  if (size_t(count) * minRecordBytes > r.left()) return false;
  out.resize(count);
  for (auto& rec : out)
    if (!readRecord(r, rec)) return false;
  return true;
}

// Builds one message. The offsets in seen_ are positions in out_, so they serve as pointers only
// because the buffer starts with the message header.
class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

  // Tries the longest suffix first and ends with a pointer as soon as one was written before. If
  // "_tcp.local." began at offset 24, a later "x._tcp.local." becomes the label x and the bytes C0
  // 18.
  void name(const Name& n) {
    for (size_t i = 0; i < n.labels.size(); ++i) {
      Name suffix;
      suffix.labels.assign(n.labels.begin() + static_cast<long>(i), n.labels.end());
      std::string k = suffix.key();
      auto it = seen_.find(k);
      if (it != seen_.end()) {
        u16(static_cast<uint16_t>(0xC000 | it->second));
        return;
      }
      // Pointers hold 14 bits of offset.
      if (out_.size() < 0x3FFF) seen_.emplace(std::move(k), static_cast<uint16_t>(out_.size()));
      const std::string& label = n.labels[i];
      // The length byte and the bytes written use the same cut length, so a reader stays in step
      // with an overlong label.
      size_t len = std::min(label.size(), maxLabelBytes);
      u8(static_cast<uint8_t>(len));
      bytes(std::string_view(label).substr(0, len));
    }
    u8(0);
  }

  size_t size() const { return out_.size(); }
  void patch16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v >> 8);
    out_[at + 1] = static_cast<uint8_t>(v);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
  std::map<std::string, uint16_t> seen_;
};

void writeRecord(Writer& w, const Record& rec) {
  w.name(rec.name);
  w.u16(rec.type);
  w.u16(static_cast<uint16_t>(classIN | (rec.cacheFlush ? classTopBit : 0)));
  w.u32(rec.ttl);
  // Compression makes the data's size unknown until it is written, so a zero holds the place. For
  // an A record the size grows to lenAt + 6, and less lenAt and the 2 length bytes that leaves 4.
  size_t lenAt = w.size();
  w.u16(0);
  switch (rec.type) {
    case typePTR:
      w.name(rec.ptr);
      break;
    case typeSRV:
      w.u16(rec.srv.priority);
      w.u16(rec.srv.weight);
      w.u16(rec.srv.port);
      w.name(rec.srv.target);
      break;
    case typeTXT:
      // RFC 6763 §6.1: an empty TXT record is a single zero byte.
      if (rec.txt.empty()) w.u8(0);
      for (const auto& s : rec.txt) {
        size_t len = std::min<size_t>(s.size(), 255);
        w.u8(static_cast<uint8_t>(len));
        w.bytes(std::string_view(s).substr(0, len));
      }
      break;
    case typeA:
      for (uint8_t b : rec.a) w.u8(b);
      break;
    case typeAAAA:
      for (uint8_t b : rec.aaaa) w.u8(b);
      break;
    default:
      w.bytes(rec.raw);
      break;
  }
  w.patch16(lenAt, static_cast<uint16_t>(w.size() - lenAt - 2));
}

}  // namespace

// Empty labels are dropped, so "local." and "local" give the same name and "" gives the root.
// Every dot separates, so a label that contains one has to be added with prepend.
Name Name::fromDotted(std::string_view dotted) {
  Name n;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string_view::npos) dot = dotted.size();
    if (dot > start) n.labels.emplace_back(dotted.substr(start, dot - start));
    start = dot + 1;
  }
  return n;
}

// Takes the label whole, so "St. Mary" stays one label.
Name Name::prepend(std::string label) const {
  Name n;
  n.labels.reserve(labels.size() + 1);
  n.labels.push_back(std::move(label));
  n.labels.insert(n.labels.end(), labels.begin(), labels.end());
  return n;
}

std::string Name::toDotted() const {
  std::string s;
  for (const auto& l : labels) {
    s += l;
    s += '.';
  }
  return s.empty() ? "." : s;
}

bool Name::equals(const Name& o) const {
  if (labels.size() != o.labels.size()) return false;
  for (size_t i = 0; i < labels.size(); ++i)
    if (!labelEquals(labels[i], o.labels[i])) return false;
  return true;
}

// The length in front of each label keeps names apart that a plain join would merge: the one label
// "a.b" and the two labels "a" and "b" give different keys.
std::string Name::key() const {
  std::string k;
  for (const auto& l : labels) {
    k += static_cast<char>(l.size());
    for (char c : l) k += lowerAscii(c);
  }
  return k;
}

// Compares name, type and data; TTL and cacheFlush are left out, so a record still matches after
// its lifetime changes.
bool Record::sameData(const Record& o) const {
  if (type != o.type || !name.equals(o.name)) return false;
  switch (type) {
    case typePTR:
      return ptr.equals(o.ptr);
    case typeSRV:
      return srv.priority == o.srv.priority && srv.weight == o.srv.weight && srv.port == o.srv.port &&
             srv.target.equals(o.srv.target);
    case typeTXT:
      return txt == o.txt;
    case typeA:
      return a == o.a;
    case typeAAAA:
      return aaaa == o.aaaa;
    default:
      return raw == o.raw;
  }
}

// Sections have no markers of their own, so each can be found only by reading the one before it to
// its end. Bytes after the last record are ignored.
Result<Message> decode(const uint8_t* data, size_t size) {
  if (size > maxPacketSize) return Error("packet too large");
  Reader r(data, size);
  Message m;
  uint16_t qd = 0, an = 0, ns = 0, ar = 0;
  if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar))
    return Error("truncated header");
  if (size_t(qd) * minQuestionBytes > r.left()) return Error("truncated questions");
  m.questions.resize(qd);
  for (auto& q : m.questions) {
    uint16_t cls = 0;
    if (!r.name(q.name) || !r.u16(q.type) || !r.u16(cls)) return Error("bad question");
    // In a question the top bit of the class asks for a unicast reply; in a record the same bit is
    // the cache-flush flag.
    q.unicastResponse = (cls & classTopBit) != 0;
  }
  if (!readRecords(r, an, m.answers)) return Error("bad answer record");
  if (!readRecords(r, ns, m.authorities)) return Error("bad authority record");
  if (!readRecords(r, ar, m.additionals)) return Error("bad additional record");
  return m;
}

// A single Writer serves the whole message, so records can point to names in the questions. The
// counts are 16 bits wide, so a section must hold no more than 65535 entries for its count to be
// true.
std::vector<uint8_t> encode(const Message& m) {
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  w.u16(static_cast<uint16_t>(m.questions.size()));
  w.u16(static_cast<uint16_t>(m.answers.size()));
  w.u16(static_cast<uint16_t>(m.authorities.size()));
  w.u16(static_cast<uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    w.name(q.name);
    w.u16(q.type);
    w.u16(static_cast<uint16_t>(classIN | (q.unicastResponse ? classTopBit : 0)));
  }
  for (const auto& rec : m.answers) writeRecord(w, rec);
  for (const auto& rec : m.authorities) writeRecord(w, rec);
  for (const auto& rec : m.additionals) writeRecord(w, rec);
  return w.take();
}

}  // namespace mdns
