/*
 * Builds and searches a map from code addresses to function, source file and line, taken from a
 * 64-bit little-endian ELF file. OfFile maps the file, and CodeMapBuilder appends symbols, line
 * rows and inlined call sites in the order it meets them. finish must come last, since the lookups
 * are binary searches over sorted tables. Names and paths are copied into the map, so the mapping
 * can go once it is built. locate takes off the load bias and combines the three lookups, letting
 * the line of an inlined call take precedence over the line table. Damaged or absent debug
 * information leaves a smaller map rather than an error.
 */
#include "platform/log/code_map.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace platform::log {

namespace {

// DWARF constants, from the DWARF 5 standard.
namespace dw {
constexpr std::uint64_t TagCompileUnit = 0x11, TagPartialUnit = 0x3c, TagSubprogram = 0x2e, TagInlinedSubroutine = 0x1d;
constexpr std::uint64_t AtStmtList = 0x10, AtLowPc = 0x11, AtHighPc = 0x12, AtCompDir = 0x1b, AtRanges = 0x55,
                        AtCallFile = 0x58, AtCallLine = 0x59, AtStrOffsetsBase = 0x72, AtAddrBase = 0x73,
                        AtRnglistsBase = 0x74;
constexpr std::uint64_t FormAddr = 0x01, FormBlock2 = 0x03, FormBlock4 = 0x04, FormData2 = 0x05, FormData4 = 0x06,
                        FormData8 = 0x07, FormString = 0x08, FormBlock = 0x09, FormBlock1 = 0x0a, FormData1 = 0x0b,
                        FormFlag = 0x0c, FormSdata = 0x0d, FormStrp = 0x0e, FormUdata = 0x0f, FormRefAddr = 0x10,
                        FormRef1 = 0x11, FormRef2 = 0x12, FormRef4 = 0x13, FormRef8 = 0x14, FormRefUdata = 0x15,
                        FormIndirect = 0x16, FormSecOffset = 0x17, FormExprloc = 0x18, FormFlagPresent = 0x19,
                        FormStrx = 0x1a, FormAddrx = 0x1b, FormRefSup4 = 0x1c, FormStrpSup = 0x1d, FormData16 = 0x1e,
                        FormLineStrp = 0x1f, FormRefSig8 = 0x20, FormImplicitConst = 0x21, FormLoclistx = 0x22,
                        FormRnglistx = 0x23, FormRefSup8 = 0x24, FormStrx1 = 0x25, FormStrx2 = 0x26, FormStrx3 = 0x27,
                        FormStrx4 = 0x28, FormAddrx1 = 0x29, FormAddrx2 = 0x2a, FormAddrx3 = 0x2b, FormAddrx4 = 0x2c,
                        FormGnuAddrIndex = 0x1f01, FormGnuStrIndex = 0x1f02, FormGnuRefAlt = 0x1f20,
                        FormGnuStrpAlt = 0x1f21;
// Units of other types are stepped over by their length.
constexpr std::uint8_t UtCompile = 1, UtPartial = 3;
constexpr std::uint8_t LnctPath = 1, LnctDirectoryIndex = 2;
constexpr std::uint8_t RleEndOfList = 0, RleBaseAddressx = 1, RleStartxEndx = 2, RleStartxLength = 3, RleOffsetPair = 4,
                       RleBaseAddress = 5, RleStartEnd = 6, RleStartLength = 7;
}  // namespace dw

// Little-endian reads from one section. A read past the end marks the reader failed and yields zeros,
// so that damaged debug information ends a walk instead of the program.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::string_view data, std::size_t offset = 0) : data_(data) { seek(offset); }

  bool failed() const noexcept { return failed_; }
  // A failed reader counts as being at its end, which is what stops the loops that test only this.
  bool atEnd() const noexcept { return failed_ || at_ >= data_.size(); }
  std::size_t offset() const noexcept { return at_; }
  std::string_view data() const noexcept { return data_; }

  // The offset just past the last byte is allowed: it is the end, not a failure. Seeking does not
  // clear an earlier failure.
  void seek(std::uint64_t offset) {
    if (offset > data_.size())
      Fail();
    else
      at_ = static_cast<std::size_t>(offset);
  }
  void skip(std::uint64_t bytes) {
    // Compared with what remains instead of adding to at_, because a huge length from the file
    // could wrap the sum. at_ never exceeds the size, so the subtraction cannot wrap.
    if (bytes > data_.size() - at_)
      Fail();
    else
      at_ += static_cast<std::size_t>(bytes);
  }
  // Up to 8 bytes; a wider value is skipped and reads as 0.
  std::uint64_t fixed(unsigned bytes) {
    if (bytes > 8) {
      skip(bytes);
      return 0;
    }
    if (bytes > data_.size() - at_) {
      Fail();
      return 0;
    }
    std::uint64_t value = 0;
    // Put together byte by byte, so neither alignment nor the host's byte order matters: 34 12
    // reads as 0x1234.
    for (unsigned i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(data_[at_ + i])} << (8 * i);
    at_ += bytes;
    return value;
  }
  // Seven bits a byte, lowest first, with the top bit set while more follow: 80 01 is 0 + (1 << 7)
  // = 128.
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint64_t byte = fixed(1);
      // Shifting by 64 or more is undefined, so bits beyond the 64th are dropped while their bytes
      // are still consumed.
      if (shift < 64) value |= (byte & 0x7f) << shift;
      if ((byte & 0x80) == 0 || failed_) return value;
    }
  }
  std::int64_t sleb() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint64_t byte = 0;
    do {
      byte = fixed(1);
      if (shift < 64) value |= (byte & 0x7f) << shift;
      shift += 7;
    } while ((byte & 0x80) != 0 && !failed_);
    // Bit 0x40 of the last byte is the sign and is spread over the bits above: 80 7f gives 0x3f80
    // after two bytes and -128 once filled from bit 14 up.
    if (shift < 64 && (byte & 0x40) != 0) value |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(value);
  }
  // Returns a view into the section. Text without its closing zero is a failure, not a shortened
  // string.
  std::string_view cstring() {
    const std::size_t end = data_.find('\0', at_);
    if (end == std::string_view::npos) {
      Fail();
      return {};
    }
    std::string_view text = data_.substr(at_, end - at_);
    at_ = end + 1;
    return text;
  }
  // A unit's initial length: sets the offset size (4, or 8 for 64-bit DWARF) and returns the length.
  std::uint64_t unitLength(unsigned& offsetSize) {
    std::uint64_t length = fixed(4);
    offsetSize = 4;
    // This value announces 64-bit DWARF, whose real length follows in 8 bytes. The length counts
    // from behind the length field itself.
    if (length == 0xffffffff) {
      length = fixed(8);
      offsetSize = 8;
    }
    return length;
  }

 private:
  void Fail() {
    failed_ = true;
    // With nothing remaining, the reads that follow fail as well and do not pick up bytes from the
    // middle of a value.
    at_ = data_.size();
  }

  std::string_view data_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Uses a reader of its own, so that a bad string offset gives an empty string and leaves the
// caller's walk unharmed.
std::string_view StringAt(std::string_view section, std::uint64_t offset) {
  if (offset >= section.size()) return {};
  return Reader(section, static_cast<std::size_t>(offset)).cstring();
}

// Views into the mapped file, valid only while it is mapped. A section that is absent stays empty,
// and reads from it fail.
struct Sections {
  std::string_view info, abbrev, line, str, lineStr, strOffsets, addr, rnglists, ranges;
};

// Sets how wide the offsets and addresses in a unit are. Line programs fill one too, because they
// have a version and sizes of their own.
struct UnitHeader {
  unsigned version = 0;
  unsigned offsetSize = 4;
  unsigned addressSize = 8;
  std::size_t end = 0;  // offset of the next unit
  std::uint64_t abbrevOffset = 0;
  // Headers before version 5 carry no type, so those units keep this default and count as compile
  // units.
  std::uint8_t type = dw::UtCompile;
};

struct AttributeSpec {
  std::uint64_t name;
  std::uint64_t form;
  // For FormImplicitConst the value stands here in the abbreviation and takes no bytes in the
  // entry that uses it.
  std::int64_t implicitConst;
};

// The layout shared by the entries that name its code. A tag of 0 marks an unused slot in the
// dense table.
struct Abbrev {
  std::uint64_t tag = 0;
  bool hasChildren = false;
  std::vector<AttributeSpec> attributes;
  // Empty when at least one form varies in length; the attributes then have to be read one by one
  // to get past them.
  std::optional<std::size_t> size;  // of its attributes, where every form has a fixed size
};

// The size of a form's value where it has a fixed one.
std::optional<std::size_t> FixedSize(std::uint64_t form, unsigned version, unsigned offsetSize, unsigned addressSize) {
  switch (form) {
    case dw::FormFlagPresent:
    case dw::FormImplicitConst: return 0;
    case dw::FormData1:
    case dw::FormRef1:
    case dw::FormFlag:
    case dw::FormStrx1:
    case dw::FormAddrx1: return 1;
    case dw::FormData2:
    case dw::FormRef2:
    case dw::FormStrx2:
    case dw::FormAddrx2: return 2;
    case dw::FormStrx3:
    case dw::FormAddrx3: return 3;
    case dw::FormData4:
    case dw::FormRef4:
    case dw::FormRefSup4:
    case dw::FormStrx4:
    case dw::FormAddrx4: return 4;
    case dw::FormData8:
    case dw::FormRef8:
    case dw::FormRefSig8:
    case dw::FormRefSup8: return 8;
    case dw::FormData16: return 16;
    case dw::FormAddr: return addressSize;
    // Version 2 stored this reference as wide as an address, later versions as wide as an offset.
    case dw::FormRefAddr: return version <= 2 ? addressSize : offsetSize;
    case dw::FormStrp:
    case dw::FormLineStrp:
    case dw::FormSecOffset:
    case dw::FormStrpSup:
    case dw::FormGnuRefAlt:
    case dw::FormGnuStrpAlt: return offsetSize;
    // Variable-length numbers, inline strings and blocks are as long as their content says.
    default: return std::nullopt;
  }
}

// The abbreviations of one table, by code.
class AbbrevTable {
 public:
  AbbrevTable(std::string_view section, std::uint64_t offset, const UnitHeader& unit)
      : version_(unit.version), offsetSize_(unit.offsetSize), addressSize_(unit.addressSize) {
    Reader in(section, static_cast<std::size_t>(offset));
    while (!in.atEnd()) {
      const std::uint64_t code = in.uleb();
      if (code == 0) break;
      Abbrev abbrev;
      abbrev.tag = in.uleb();
      abbrev.hasChildren = in.fixed(1) != 0;
      while (!in.atEnd()) {
        // Braces guarantee that the name is read before the form; function arguments would give no
        // such order.
        AttributeSpec spec{in.uleb(), in.uleb(), 0};
        if (spec.name == 0 && spec.form == 0) break;
        // The constant follows its pair directly, and leaving it unread would shift the pairs
        // after it.
        if (spec.form == dw::FormImplicitConst) spec.implicitConst = in.sleb();
        abbrev.attributes.push_back(spec);
      }
      abbrev.size = 0;
      for (const AttributeSpec& spec : abbrev.attributes) {
        const auto size = FixedSize(spec.form, version_, offsetSize_, addressSize_);
        // Once one size is unknown the sum stays unknown. With 4-byte offsets, FormData2 and
        // FormStrp give 2 + 4 = 6, and a FormUdata after them makes it empty.
        abbrev.size = size && abbrev.size ? std::optional(*abbrev.size + *size) : std::nullopt;
      }
      // Codes are usually small and consecutive, so a vector serves as the index. Large ones go to
      // the hash map, so that one odd code does not demand a vector of that length.
      if (code < 100000) {
        if (dense_.size() <= code) dense_.resize(code + 1);
        dense_[code] = std::move(abbrev);
      } else {
        sparse_[code] = std::move(abbrev);
      }
    }
  }

  // Whether the fixed sizes worked out for this table hold in the unit too.
  bool sizesHoldIn(const UnitHeader& unit) const {
    return unit.version == version_ && unit.offsetSize == offsetSize_ && unit.addressSize == addressSize_;
  }

  const Abbrev* find(std::uint64_t code) const {
    // A gap between codes is a default entry with tag 0 and counts as not found.
    if (code < dense_.size()) return dense_[code].tag != 0 ? &dense_[code] : nullptr;
    auto found = sparse_.find(code);
    return found != sparse_.end() ? &found->second : nullptr;
  }

 private:
  unsigned version_;
  unsigned offsetSize_;
  unsigned addressSize_;
  std::vector<Abbrev> dense_;
  std::unordered_map<std::uint64_t, Abbrev> sparse_;
};

// One attribute's value as read: a number (an address, constant, offset or index, by its form) or a
// string.
struct Value {
  // The form stays with the number because it decides the meaning: an indexed form holds an index
  // until StringOf or AddressOf looks it up.
  std::uint64_t form = 0;
  std::uint64_t number = 0;
  std::string_view text;
};

// What the DIEs of a unit need resolved: the bases of its indexed forms and its base address.
struct UnitBases {
  // A base the unit does not give stays 0.
  std::uint64_t addrBase = 0;
  std::uint64_t strOffsetsBase = 0;
  std::uint64_t rnglistsBase = 0;
  std::uint64_t baseAddress = 0;
};

// Strings are looked up only when asked for: most attributes are read only to be passed over.
Value ReadValue(Reader& in, std::uint64_t form, std::int64_t implicitConst, const UnitHeader& unit,
                const Sections& sections, bool wantText = true) {
  // Whatever the form, exactly its bytes are consumed, also when the caller ignores the value;
  // otherwise the attributes after it would be read from the wrong place.
  Value value{form, 0, {}};
  switch (form) {
    case dw::FormAddr: value.number = in.fixed(unit.addressSize); break;
    case dw::FormData1:
    case dw::FormRef1:
    case dw::FormFlag:
    case dw::FormStrx1:
    case dw::FormAddrx1: value.number = in.fixed(1); break;
    case dw::FormData2:
    case dw::FormRef2:
    case dw::FormStrx2:
    case dw::FormAddrx2: value.number = in.fixed(2); break;
    case dw::FormStrx3:
    case dw::FormAddrx3: value.number = in.fixed(3); break;
    case dw::FormData4:
    case dw::FormRef4:
    case dw::FormRefSup4:
    case dw::FormStrx4:
    case dw::FormAddrx4: value.number = in.fixed(4); break;
    case dw::FormData8:
    case dw::FormRef8:
    case dw::FormRefSig8:
    case dw::FormRefSup8: value.number = in.fixed(8); break;
    // Too wide for number, which stays 0.
    case dw::FormData16: in.skip(16); break;
    case dw::FormSdata: value.number = static_cast<std::uint64_t>(in.sleb()); break;
    case dw::FormUdata:
    case dw::FormRefUdata:
    case dw::FormStrx:
    case dw::FormAddrx:
    case dw::FormLoclistx:
    case dw::FormRnglistx:
    case dw::FormGnuAddrIndex:
    case dw::FormGnuStrIndex: value.number = in.uleb(); break;
    case dw::FormString: value.text = in.cstring(); break;
    case dw::FormStrp:
      value.number = in.fixed(unit.offsetSize);
      // The number is read either way, but finding the end of the string is work that a
      // passed-over attribute does not need.
      if (wantText) value.text = StringAt(sections.str, value.number);
      break;
    case dw::FormLineStrp:
      value.number = in.fixed(unit.offsetSize);
      if (wantText) value.text = StringAt(sections.lineStr, value.number);
      break;
    case dw::FormRefAddr: value.number = in.fixed(unit.version <= 2 ? unit.addressSize : unit.offsetSize); break;
    case dw::FormSecOffset:
    case dw::FormStrpSup:
    case dw::FormGnuRefAlt:
    case dw::FormGnuStrpAlt: value.number = in.fixed(unit.offsetSize); break;
    case dw::FormExprloc:
    // The length is read first and then skipped from just behind it; the content is not
    // interpreted.
    case dw::FormBlock: in.skip(in.uleb()); break;
    case dw::FormBlock1: in.skip(in.fixed(1)); break;
    case dw::FormBlock2: in.skip(in.fixed(2)); break;
    case dw::FormBlock4: in.skip(in.fixed(4)); break;
    case dw::FormFlagPresent: value.number = 1; break;
    case dw::FormImplicitConst: value.number = static_cast<std::uint64_t>(implicitConst); break;
    // The real form is stored in the data ahead of the value.
    case dw::FormIndirect: return ReadValue(in, in.uleb(), implicitConst, unit, sections, wantText);
    default: in.skip(in.data().size()); break;  // a form this reader does not know: the unit ends here
  }
  return value;
}

bool IsStringIndex(std::uint64_t form) {
  return form == dw::FormStrx || form == dw::FormStrx1 || form == dw::FormStrx2 || form == dw::FormStrx3 ||
         form == dw::FormStrx4 || form == dw::FormGnuStrIndex;
}

bool IsAddressIndex(std::uint64_t form) {
  return form == dw::FormAddrx || form == dw::FormAddrx1 || form == dw::FormAddrx2 || form == dw::FormAddrx3 ||
         form == dw::FormAddrx4 || form == dw::FormGnuAddrIndex;
}

// Tells a high pc given as a length from one given as an address.
bool IsConstant(std::uint64_t form) {
  return form == dw::FormData1 || form == dw::FormData2 || form == dw::FormData4 || form == dw::FormData8 ||
         form == dw::FormUdata || form == dw::FormSdata || form == dw::FormImplicitConst;
}

std::string_view StringOf(const Value& value, const UnitHeader& unit, const UnitBases& bases,
                          const Sections& sections) {
  if (!IsStringIndex(value.form)) return value.text;
  Reader offsets(sections.strOffsets);
  // The index leads to an offset, and the offset to the text: with base 8, index 3 and 4-byte
  // offsets, the offset is read at 8 + 3 * 4 = 20.
  offsets.seek(bases.strOffsetsBase + value.number * unit.offsetSize);
  const std::uint64_t offset = offsets.fixed(unit.offsetSize);
  return offsets.failed() ? std::string_view() : StringAt(sections.str, offset);
}

std::uint64_t AddressOf(const Value& value, const UnitHeader& unit, const UnitBases& bases, const Sections& sections) {
  // Direct forms already hold the address. An index beyond the table reads as 0, because the
  // reader fails.
  if (!IsAddressIndex(value.form)) return value.number;
  Reader addresses(sections.addr);
  addresses.seek(bases.addrBase + value.number * unit.addressSize);
  return addresses.fixed(unit.addressSize);
}

// Half open: high is the first address behind the range.
struct Range {
  std::uint64_t low;
  std::uint64_t high;
};

// The address ranges of a DIE: low and high pc, or a range list (DWARF 5 .debug_rnglists, DWARF 4
// .debug_ranges).
void RangesOf(const Value* low, const Value* high, const Value* ranges, const UnitHeader& unit, const UnitBases& bases,
              const Sections& sections, std::vector<Range>& out) {
  // The caller passes the same vector again and again, so earlier ranges must go even when this
  // entry has none.
  out.clear();
  if (low != nullptr && high != nullptr) {
    const std::uint64_t start = AddressOf(*low, unit, bases, sections);
    // A constant is the length of the code: low 0x1000 with constant 0x20 ends at 0x1020. An
    // address form is the end itself.
    const std::uint64_t end = IsConstant(high->form) ? start + high->number : AddressOf(*high, unit, bases, sections);
    // Drops empty and reversed ranges, which contain no address.
    if (end > start) out.push_back({start, end});
    return;
  }
  if (ranges == nullptr) return;
  if (unit.version < 5) {
    Reader in(sections.ranges);
    in.seek(ranges->number);
    std::uint64_t base = bases.baseAddress;
    // A start with all address bits set does not begin a range; its partner becomes the base for
    // the pairs that follow.
    const std::uint64_t selector = unit.addressSize == 8 ? ~std::uint64_t{0} : 0xffffffff;
    while (!in.atEnd()) {
      const std::uint64_t start = in.fixed(unit.addressSize);
      const std::uint64_t end = in.fixed(unit.addressSize);
      if (start == 0 && end == 0) break;
      if (start == selector) {
        base = end;
      } else if (end > start) {
        // Both ends are relative to the base, which is the unit's low pc until a selector changes
        // it.
        out.push_back({base + start, base + end});
      }
    }
    return;
  }
  Reader in(sections.rnglists);
  std::uint64_t offset = ranges->number;
  // The number is an index into a table of offsets at rnglistsBase, and the offset found there
  // counts from that same base.
  if (ranges->form == dw::FormRnglistx) {
    Reader table(sections.rnglists);
    table.seek(bases.rnglistsBase + ranges->number * unit.offsetSize);
    offset = bases.rnglistsBase + table.fixed(unit.offsetSize);
    if (table.failed()) return;
  }
  in.seek(offset);
  std::uint64_t base = bases.baseAddress;
  // Wraps a bare index in an indexed form, so that AddressOf looks it up in the address table.
  auto indexed = [&](std::uint64_t index) { return AddressOf({dw::FormAddrx, index, {}}, unit, bases, sections); };
  while (!in.atEnd()) {
    const auto kind = static_cast<std::uint8_t>(in.fixed(1));
    std::uint64_t start = 0, end = 0;
    switch (kind) {
      case dw::RleEndOfList: return;
      // Continues with the while loop: a base entry only affects later offset pairs and yields no
      // range.
      case dw::RleBaseAddressx: base = indexed(in.uleb()); continue;
      case dw::RleBaseAddress: base = in.fixed(unit.addressSize); continue;
      case dw::RleStartxEndx:
        start = indexed(in.uleb());
        end = indexed(in.uleb());
        break;
      case dw::RleStartxLength:
        start = indexed(in.uleb());
        end = start + in.uleb();
        break;
      case dw::RleOffsetPair:
        start = base + in.uleb();
        end = base + in.uleb();
        break;
      case dw::RleStartEnd:
        start = in.fixed(unit.addressSize);
        end = in.fixed(unit.addressSize);
        break;
      case dw::RleStartLength:
        start = in.fixed(unit.addressSize);
        end = start + in.uleb();
        break;
      // The operands of an unknown kind have an unknown length, so the rest cannot be read. Ranges
      // found so far are kept.
      default: return;
    }
    if (end > start) out.push_back({start, end});
  }
}

}  // namespace

// Fills a CodeMap from the sections of one ELF file.
class CodeMapBuilder {
 public:
  // Keeps a reference, so the map has to outlive the builder.
  explicit CodeMapBuilder(CodeMap& map) : map_(map) {}

  static constexpr std::uint32_t NoFile = CodeMap::NoFile;

  void readSymbols(const Elf64_Sym* symbols, std::size_t count, std::string_view names) {
    for (std::size_t i = 0; i < count; ++i) {
      const Elf64_Sym& symbol = symbols[i];
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      // Keeps functions defined in this file; imported ones have no code here to find.
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_value == 0 || symbol.st_shndx == SHN_UNDEF) continue;
      const std::string_view name = StringAt(names, symbol.st_name);
      if (name.empty()) continue;
      // The name is kept as its offset in names_, taken before the text is added. Offsets remain
      // right when the string grows and moves, where pointers would not. A size of 0 gives end ==
      // start, which functionAt treats specially.
      map_.functions_.push_back(
          {symbol.st_value, symbol.st_value + symbol.st_size, static_cast<std::uint32_t>(map_.names_.size())});
      map_.names_.append(name);
      // The closing zero is what lets locate read the name from its offset alone.
      map_.names_.push_back('\0');
    }
  }

  void readDebugInformation(const Sections& sections) {
    Reader units(sections.info);
    while (!units.atEnd()) {
      UnitHeader unit;
      const std::uint64_t length = units.unitLength(unit.offsetSize);
      unit.end = units.offset() + static_cast<std::size_t>(length);
      // Tested before the length is relied on: one that reaches past the section leaves no way to
      // find the next unit, so the walk stops.
      if (units.failed() || length > sections.info.size() - units.offset()) break;
      unit.version = static_cast<unsigned>(units.fixed(2));
      // Version 5 puts the type and address size ahead of the abbreviation offset, while older
      // headers have the offset first.
      if (unit.version >= 5) {
        unit.type = static_cast<std::uint8_t>(units.fixed(1));
        unit.addressSize = static_cast<unsigned>(units.fixed(1));
        unit.abbrevOffset = units.fixed(unit.offsetSize);
      } else {
        unit.abbrevOffset = units.fixed(unit.offsetSize);
        unit.addressSize = static_cast<unsigned>(units.fixed(1));
      }
      const bool readable = unit.version >= 2 && unit.version <= 5 &&
                            (unit.addressSize == 4 || unit.addressSize == 8) &&
                            (unit.type == dw::UtCompile || unit.type == dw::UtPartial);
      if (readable) {
        // Cut at the unit's end but not at its start, so offsets stay those of the section and
        // damage cannot lead into the next unit.
        Reader dies(sections.info.substr(0, unit.end));
        dies.seek(units.offset());
        readUnit(dies, unit, sections);
      }
      // Goes by the header, not by where the entries left off, so an unreadable or half-read unit
      // does not affect its successors.
      units.seek(unit.end);
    }
  }

  // Brings the tables into the order the lookups need; nothing may be appended afterwards.
  void finish() {
    auto& functions = map_.functions_;
    // Stable, so among symbols at one address unique keeps the one read first.
    std::ranges::stable_sort(functions, {}, &CodeMap::Function::start);
    functions.erase(std::unique(functions.begin(), functions.end(),
                                [](const auto& a, const auto& b) { return a.start == b.start; }),
                    functions.end());
    // At one address, the end of a sequence goes before the rows of the sequence that starts there.
    std::ranges::stable_sort(map_.rows_, [](const CodeMap::Row& a, const CodeMap::Row& b) {
      if (a.address != b.address) return a.address < b.address;
      // rowAt takes the last row at or below an address. With the end marker first, code that
      // starts where another sequence ends is still found.
      return a.file == CodeMap::NoFile && b.file != CodeMap::NoFile;
    });
    std::ranges::sort(map_.callSites_, {}, &CodeMap::CallSite::low);
    map_.functions_.shrink_to_fit();
    map_.rows_.shrink_to_fit();
    map_.callSites_.shrink_to_fit();
    map_.names_.shrink_to_fit();
  }

 private:
  // Where a DIE sits: inside a function's own code, inside code inlined into it, or elsewhere.
  enum class Scope : std::uint8_t { Other, Function, Inlined };

  // Units may share a table, so each offset is parsed once. The returned reference stays good when
  // tables are added, as an unordered_map does not move its elements.
  const AbbrevTable& abbrevs(const Sections& sections, const UnitHeader& unit) {
    auto found = abbrevTables_.find(unit.abbrevOffset);
    if (found == abbrevTables_.end()) {
      found = abbrevTables_.emplace(unit.abbrevOffset, AbbrevTable(sections.abbrev, unit.abbrevOffset, unit)).first;
    }
    return found->second;
  }

  void readUnit(Reader& in, const UnitHeader& unit, const Sections& sections) {
    const AbbrevTable& table = abbrevs(sections, unit);
    const Abbrev* root = table.find(in.uleb());
    if (root == nullptr || (root->tag != dw::TagCompileUnit && root->tag != dw::TagPartialUnit)) return;

    // The unit's own attributes first, since the bases they hold resolve the others.
    std::vector<std::pair<std::uint64_t, Value>> attributes;
    for (const AttributeSpec& spec : root->attributes) {
      attributes.emplace_back(spec.name, ReadValue(in, spec.form, spec.implicitConst, unit, sections));
    }
    UnitBases bases;
    // Two passes, because the low pc may be an index that comes before the base it needs.
    for (const auto& [name, value] : attributes) {
      if (name == dw::AtAddrBase) bases.addrBase = value.number;
      if (name == dw::AtStrOffsetsBase) bases.strOffsetsBase = value.number;
      if (name == dw::AtRnglistsBase) bases.rnglistsBase = value.number;
    }
    std::string_view compDir;
    std::optional<std::uint64_t> lineProgram;
    for (const auto& [name, value] : attributes) {
      if (name == dw::AtLowPc) bases.baseAddress = AddressOf(value, unit, bases, sections);
      if (name == dw::AtCompDir) compDir = StringOf(value, unit, bases, sections);
      if (name == dw::AtStmtList) lineProgram = value.number;
    }
    std::vector<std::uint32_t> files;
    // Comes before the walk over the entries, since the call sites name their files by number in
    // the list filled here.
    if (lineProgram) readLineProgram(sections, *lineProgram, compDir, files);
    // The reader now stands behind the root's attributes, at its first child.
    if (root->hasChildren) readInlinedCalls(in, unit, bases, table, sections, files);
  }

  // Records the calls inlined straight into a function's own code: within them, the function's line
  // is the line of the call.
  void readInlinedCalls(Reader& in, const UnitHeader& unit, const UnitBases& bases, const AbbrevTable& table,
                        const Sections& sections, const std::vector<std::uint32_t>& files) {
    const bool fixedSizesHold = table.sizesHoldIn(unit);
    // One scope for each open list of children, starting with the root's. The null entry that
    // closes the root's list empties the stack and ends the loop.
    std::vector<Scope> scopes{Scope::Other};
    std::vector<Range> ranges;
    while (!scopes.empty() && !in.atEnd()) {
      const std::uint64_t code = in.uleb();
      if (code == 0) {
        scopes.pop_back();
        continue;
      }
      const Abbrev* abbrev = table.find(code);
      // Without the abbreviation the length of this entry is unknown, so the rest of the unit
      // cannot be followed.
      if (abbrev == nullptr) return;
      const bool inlined = abbrev->tag == dw::TagInlinedSubroutine;
      // Only the outermost inlined call counts: if f contains g inlined and g contains h, the call
      // of g is recorded and h, inside an Inlined scope, is passed over.
      if (inlined && scopes.back() == Scope::Function) {
        recordCallSite(in, *abbrev, unit, bases, sections, files, ranges);
      } else if (abbrev->size && fixedSizesHold) {
        // The quick way past an entry nobody needs: one jump in place of reading its attributes.
        in.skip(*abbrev->size);
      } else {
        for (const AttributeSpec& spec : abbrev->attributes) {
          ReadValue(in, spec.form, spec.implicitConst, unit, sections, false);
        }
      }
      // Only an entry with children is followed by a list that ends in a null entry, so only then
      // may a scope be pushed.
      if (abbrev->hasChildren) {
        // Other entries, such as lexical blocks, pass on the scope around them, so a call inlined
        // within a block still counts as the function's.
        Scope inner = scopes.back();
        if (abbrev->tag == dw::TagSubprogram) inner = Scope::Function;
        if (inlined) inner = Scope::Inlined;
        scopes.push_back(inner);
      }
    }
  }

  void recordCallSite(Reader& in, const Abbrev& abbrev, const UnitHeader& unit, const UnitBases& bases,
                      const Sections& sections, const std::vector<std::uint32_t>& files, std::vector<Range>& ranges) {
    std::optional<Value> low, high, rangeList, callFile, callLine;
    // Reads to the last attribute before any decision, so that the early return below leaves the
    // reader at the next entry.
    for (const AttributeSpec& spec : abbrev.attributes) {
      const Value value = ReadValue(in, spec.form, spec.implicitConst, unit, sections, false);
      if (spec.name == dw::AtLowPc) low = value;
      if (spec.name == dw::AtHighPc) high = value;
      if (spec.name == dw::AtRanges) rangeList = value;
      if (spec.name == dw::AtCallFile) callFile = value;
      if (spec.name == dw::AtCallLine) callLine = value;
    }
    // Without a usable file there is no site, and the address keeps the line the line table gives
    // it.
    if (!callFile || callFile->number >= files.size() || files[callFile->number] == NoFile) return;
    RangesOf(low ? &*low : nullptr, high ? &*high : nullptr, rangeList ? &*rangeList : nullptr, unit, bases, sections,
             ranges);
    // Inlined code may be split up, and each part gets its own site with the same file and line. A
    // call without a line gets 0.
    for (const Range& range : ranges) {
      const auto line = static_cast<std::uint32_t>(callLine ? callLine->number : 0);
      map_.callSites_.push_back({range.low, range.high, files[callFile->number], line});
    }
  }

  std::uint32_t fileIndex(std::string_view compDir, std::string_view directory, std::string_view name) {
    // Units name the same files over and over: the path is put together once for each spelling.
    std::string spelling;
    spelling.reserve(compDir.size() + directory.size() + name.size() + 2);
    // The zero bytes keep the parts apart: "a" with "bc" and "ab" with "c" would otherwise be one
    // key.
    spelling.append(compDir).append(1, '\0').append(directory).append(1, '\0').append(name);
    if (auto known = spellings_.find(spelling); known != spellings_.end()) return known->second;
    const std::uint32_t index = fullPathIndex(compDir, directory, name);
    spellings_.emplace(std::move(spelling), index);
    return index;
  }

  std::uint32_t fullPathIndex(std::string_view compDir, std::string_view directory, std::string_view name) {
    std::filesystem::path path(name);
    // An absolute name stands alone; a relative one goes below its directory, and if that is
    // relative too, below compDir. "/src", "lib" and "../a.cc" give "/src/a.cc".
    if (path.is_relative()) path = std::filesystem::path(directory) / path;
    if (path.is_relative()) path = std::filesystem::path(compDir) / path;
    std::string full = path.lexically_normal().string();
    // Different spellings of one path meet here and share an index. The size before the push is
    // the index the new path will have.
    auto [found, added] = fileIndexes_.try_emplace(full, static_cast<std::uint32_t>(map_.files_.size()));
    if (added) map_.files_.push_back(std::move(full));
    return found->second;
  }

  // The file entries of a DWARF 5 line table header: each a list of (content type, form) values.
  void readEntryTable(Reader& in, const UnitHeader& unit, const Sections& sections,
                      std::vector<std::pair<std::string_view, std::uint64_t>>& entries) {
    // The list of pairs comes once, ahead of the entries, and describes the layout of each entry.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> format(in.fixed(1));
    for (auto& [type, form] : format) {
      type = in.uleb();
      form = in.uleb();
    }
    const std::uint64_t count = in.uleb();
    for (std::uint64_t i = 0; i < count && !in.atEnd(); ++i) {
      std::pair<std::string_view, std::uint64_t> entry;
      for (const auto& [type, form] : format) {
        // Contents other than path and directory index are read as well, to get past them.
        const Value value = ReadValue(in, form, 0, unit, sections);
        if (type == dw::LnctPath) entry.first = value.text;  // strx forms are not used here
        if (type == dw::LnctDirectoryIndex) entry.second = value.number;
      }
      entries.push_back(entry);
    }
  }

  // Fills files so that a file number of this program gives an index into the map's files, then
  // runs the program. An early return leaves files empty or partly filled, and lookups in it are
  // checked against its size.
  void readLineProgram(const Sections& sections, std::uint64_t offset, std::string_view compDir,
                       std::vector<std::uint32_t>& files) {
    Reader in(sections.line);
    in.seek(offset);
    UnitHeader unit;
    const std::uint64_t length = in.unitLength(unit.offsetSize);
    if (in.failed() || length > sections.line.size() - in.offset()) return;
    const std::size_t end = in.offset() + static_cast<std::size_t>(length);
    unit.version = static_cast<unsigned>(in.fixed(2));
    if (unit.version < 2 || unit.version > 5) return;
    if (unit.version >= 5) {
      unit.addressSize = static_cast<unsigned>(in.fixed(1));
      in.skip(1);  // segment selector size
    }
    const std::uint64_t headerLength = in.fixed(unit.offsetSize);
    // Counted from just behind the length field. The program is entered here, so header parts that
    // were not read do no harm.
    const std::size_t programStart = in.offset() + static_cast<std::size_t>(headerLength);
    const auto minimumInstructionLength = static_cast<unsigned>(in.fixed(1));
    if (unit.version >= 4) in.skip(1);  // maximum operations per instruction
    in.skip(1);                         // whether rows are statements by default
    // Signed, since a special opcode may also step back to an earlier line.
    const auto lineBase = static_cast<std::int8_t>(in.fixed(1));
    const auto lineRange = static_cast<std::uint8_t>(in.fixed(1));
    const auto opcodeBase = static_cast<std::uint8_t>(in.fixed(1));
    // Holds operand counts for opcodes 1 to opcodeBase - 1, so opcode n is at n - 1. A base of 13
    // means 12 entries.
    std::vector<std::uint8_t> standardLengths(opcodeBase > 0 ? opcodeBase - 1 : 0);
    for (auto& operands : standardLengths) operands = static_cast<std::uint8_t>(in.fixed(1));
    // lineRange divides the special opcodes, so 0 cannot be worked with.
    if (in.failed() || lineRange == 0) return;

    if (unit.version >= 5) {
      std::vector<std::pair<std::string_view, std::uint64_t>> directories, names;
      readEntryTable(in, unit, sections, directories);
      readEntryTable(in, unit, sections, names);
      // Version 5 numbers files and directories from 0, so the tables are taken over as they are.
      for (const auto& [name, directory] : names) {
        files.push_back(fileIndex(compDir, directory < directories.size() ? directories[directory].first : "", name));
      }
    } else {
      // Before version 5, directory 0 is the compilation directory and is not listed. An empty
      // string ends each of the two lists.
      std::vector<std::string_view> directories{compDir};
      for (std::string_view directory = in.cstring(); !directory.empty() && !in.failed(); directory = in.cstring()) {
        directories.push_back(directory);
      }
      files.push_back(NoFile);  // file numbers count from 1
      for (std::string_view name = in.cstring(); !name.empty() && !in.failed(); name = in.cstring()) {
        const std::uint64_t directory = in.uleb();
        in.uleb();  // modification time
        in.uleb();  // length
        // An unknown directory becomes empty, which leaves a relative name below compDir.
        files.push_back(fileIndex(compDir, directory < directories.size() ? directories[directory] : "", name));
      }
    }
    if (in.failed()) return;
    // The reader ends with this program, so a damaged one cannot run on into the next.
    runLineProgram(Reader(sections.line.substr(0, end), programStart), minimumInstructionLength, lineBase, lineRange,
                   opcodeBase, standardLengths, files);
  }

  // Plays the program as a small state machine: opcodes change address, line and file, and emit
  // records the state as a row that holds until the next row's address.
  void runLineProgram(Reader in, unsigned minimumInstructionLength, std::int8_t lineBase, std::uint8_t lineRange,
                      std::uint8_t opcodeBase, const std::vector<std::uint8_t>& standardLengths,
                      const std::vector<std::uint32_t>& files) {
    std::uint64_t address = 0;
    std::uint64_t line = 1;  // unsigned, so that damaged advances wrap instead of overflowing
    std::uint64_t file = 1;
    bool sequenceOpen = false;
    auto emit = [&] {
      const std::uint32_t global = file < files.size() ? files[file] : NoFile;
      // A row without a known file is left out, because NoFile in the table means the end of a
      // sequence.
      if (global == NoFile) return;
      auto& rows = map_.rows_;
      const auto lineNumber = static_cast<std::uint32_t>(line <= 0xffffffff ? line : 0);
      // Rows that repeat the line before them add nothing to a lookup.
      if (sequenceOpen && rows.back().file == global && rows.back().line == lineNumber) return;
      rows.push_back({address, global, lineNumber});
      sequenceOpen = true;
    };
    auto advance = [&](std::uint64_t operationAdvance) { address += operationAdvance * minimumInstructionLength; };
    while (!in.atEnd()) {
      const auto opcode = static_cast<std::uint8_t>(in.fixed(1));
      // One byte moves both address and line. With opcodeBase 13, lineBase -5 and lineRange 14,
      // opcode 34 gives 21: the address goes up by 21 / 14 = 1 instruction unit and the line by -5
      // + 21 % 14 = 2.
      if (opcode >= opcodeBase) {
        const unsigned adjusted = opcode - opcodeBase;
        advance(adjusted / lineRange);
        // A negative step becomes a large unsigned number, and adding it wraps round to the
        // smaller line.
        line += static_cast<std::uint64_t>(lineBase + static_cast<int>(adjusted % lineRange));
        emit();
        continue;
      }
      switch (opcode) {
        case 0: {
          const std::uint64_t size = in.uleb();
          // The end is worked out first, so that extended opcodes not handled here are passed over
          // whole.
          const std::size_t next = in.offset() + static_cast<std::size_t>(size);
          const auto extended = static_cast<std::uint8_t>(size > 0 ? in.fixed(1) : 0);
          if (extended == 1) {  // end of sequence
            // Marks where the code ends; without it, addresses in the gap behind would get the
            // last line. A sequence that emitted nothing needs no marker.
            if (sequenceOpen) map_.rows_.push_back({address, NoFile, 0});
            sequenceOpen = false;
            address = 0;
            line = 1;
            file = 1;
          } else if (extended == 2) {  // set address
            // The size includes the opcode byte, and what remains is the address.
            address = in.fixed(static_cast<unsigned>(size - 1));
          }
          in.seek(next);
          break;
        }
        case 1: emit(); break;  // copy
        case 2: advance(in.uleb()); break;
        case 3: line += static_cast<std::uint64_t>(in.sleb()); break;
        case 4: file = in.uleb(); break;
        case 5: in.uleb(); break;  // column
        case 6:
        case 7:
        case 10:
        case 11: break;  // statement, block, prologue and epilogue flags
        // Advances the address like special opcode 255 but leaves the line and adds no row: with
        // base 13 and range 14, (255 - 13) / 14 = 17 units.
        case 8: advance((255u - opcodeBase) / lineRange); break;
        // The operand is a plain two-byte number of bytes and is not multiplied by the instruction
        // length.
        case 9: address += in.fixed(2); break;
        default:
          // The header's operand counts make it possible to pass over standard opcodes this code
          // does not know.
          for (std::uint8_t i = 0; i < standardLengths[opcode - 1u]; ++i) in.uleb();
          break;
      }
    }
  }

  CodeMap& map_;
  // Keyed by offset in the abbreviation section. Like the two path caches below, it serves all
  // units of one build.
  std::unordered_map<std::uint64_t, AbbrevTable> abbrevTables_;
  std::unordered_map<std::string, std::uint32_t> fileIndexes_;
  std::unordered_map<std::string, std::uint32_t> spellings_;
};

namespace {

// A whole file mapped for reading, unmapped on destruction.
class MappedFile {
 public:
  // Any failure leaves the view empty, and the caller recognizes that by its size.
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status{};
    // An empty file is left out because a mapping of length 0 is refused.
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
      // The mapping outlives the descriptor, which can therefore be closed right away.
      void* mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        data_ = static_cast<const char*>(mapped);
        size_ = static_cast<std::size_t>(status.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  // A copy would unmap the same memory a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const noexcept { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A section's bytes, or nothing when it lies outside the file or is compressed (not read here).
std::string_view SectionBytes(std::string_view file, const Elf64_Shdr& header) {
  if (header.sh_type == SHT_NOBITS || (header.sh_flags & SHF_COMPRESSED) != 0) return {};
  // The offset is checked first, so that the subtraction cannot wrap, and offset plus size is
  // never formed.
  if (header.sh_offset > file.size() || header.sh_size > file.size() - header.sh_offset) return {};
  return file.substr(static_cast<std::size_t>(header.sh_offset), static_cast<std::size_t>(header.sh_size));
}

// Stores how far the program was moved from the addresses in its file: 0 for one loaded where it
// was linked.
int RecordMainProgramBias(dl_phdr_info* info, std::size_t, void* data) {
  *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
  // A nonzero result ends the iteration, so the libraries that follow do not overwrite the value.
  return 1;  // the first entry is the program itself
}

}  // namespace

CodeMap CodeMap::OfThisProgram() {
  std::uintptr_t bias = 0;
  dl_iterate_phdr(RecordMainProgramBias, &bias);
  // This link leads to the running executable regardless of the current directory.
  return OfFile("/proc/self/exe", bias);
}

// Returns an empty map, with its bias set, for a file that cannot be read or is of another kind.
CodeMap CodeMap::OfFile(const std::string& path, std::uintptr_t bias) {
  CodeMap map;
  map.bias_ = bias;
  const MappedFile mapped(path);
  const std::string_view file = mapped.bytes();
  // The header is read in place, so the file must be known to contain it first.
  if (file.size() < sizeof(Elf64_Ehdr)) return map;
  const auto* elf = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  // Beyond the magic bytes, this settles that the structures used here fit: 64-bit, little-endian,
  // the expected entry size, and a section table wholly inside the file.
  if (std::string_view(reinterpret_cast<const char*>(elf->e_ident), 4) !=
          "\x7f"
          "ELF" ||
      elf->e_ident[EI_CLASS] != ELFCLASS64 || elf->e_ident[EI_DATA] != ELFDATA2LSB ||
      elf->e_shentsize != sizeof(Elf64_Shdr) || elf->e_shoff > file.size() ||
      std::uint64_t{elf->e_shnum} * sizeof(Elf64_Shdr) > file.size() - elf->e_shoff) {
    return map;
  }
  const auto* headers = reinterpret_cast<const Elf64_Shdr*>(file.data() + elf->e_shoff);
  const std::string_view sectionNames =
      elf->e_shstrndx < elf->e_shnum ? SectionBytes(file, headers[elf->e_shstrndx]) : std::string_view();

  CodeMapBuilder builder(map);
  Sections sections;
  const Elf64_Shdr* symbols = nullptr;
  const Elf64_Shdr* dynamicSymbols = nullptr;
  for (std::size_t i = 0; i < elf->e_shnum; ++i) {
    const Elf64_Shdr& header = headers[i];
    if (header.sh_type == SHT_SYMTAB) symbols = &header;
    if (header.sh_type == SHT_DYNSYM) dynamicSymbols = &header;
    const std::string_view name = StringAt(sectionNames, header.sh_name);
    const std::string_view bytes = SectionBytes(file, header);
    if (name == ".debug_info") sections.info = bytes;
    if (name == ".debug_abbrev") sections.abbrev = bytes;
    if (name == ".debug_line") sections.line = bytes;
    if (name == ".debug_str") sections.str = bytes;
    if (name == ".debug_line_str") sections.lineStr = bytes;
    if (name == ".debug_str_offsets") sections.strOffsets = bytes;
    if (name == ".debug_addr") sections.addr = bytes;
    if (name == ".debug_rnglists") sections.rnglists = bytes;
    if (name == ".debug_ranges") sections.ranges = bytes;
  }
  // The full symbol table is preferred. A stripped file often has only the dynamic one, which
  // still names the exported functions.
  if (symbols == nullptr) symbols = dynamicSymbols;
  // sh_link of a symbol table is the index of the section with its names, and it is checked before
  // it is used.
  if (symbols != nullptr && symbols->sh_link < elf->e_shnum) {
    const std::string_view table = SectionBytes(file, *symbols);
    builder.readSymbols(reinterpret_cast<const Elf64_Sym*>(table.data()), table.size() / sizeof(Elf64_Sym),
                        SectionBytes(file, headers[symbols->sh_link]));
  }
  // A file without debug information has empty sections here, so the map ends up with functions
  // only.
  builder.readDebugInformation(sections);
  builder.finish();
  return map;
}

const CodeMap::Function* CodeMap::functionAt(std::uint64_t pc) const {
  // Finds the first function that starts behind pc; the one before it is the candidate.
  auto after = std::ranges::upper_bound(functions_, pc, {}, &Function::start);
  if (after == functions_.begin()) return nullptr;
  const Function& function = *std::prev(after);
  const bool sized = function.end > function.start;
  // A function with a size must contain pc. One without, as hand-written assembly often has, is
  // taken to reach to the next function, and if there is none its extent is unknown and it does
  // not match.
  if (sized ? pc >= function.end : after == functions_.end()) return nullptr;
  return &function;
}

const CodeMap::Row* CodeMap::rowAt(std::uint64_t pc) const {
  auto after = std::ranges::upper_bound(rows_, pc, {}, &Row::address);
  if (after == rows_.begin()) return nullptr;
  const Row& row = *std::prev(after);
  // An end marker means that pc lies behind a sequence, in code without line information.
  return row.file == NoFile ? nullptr : &row;
}

const CodeMap::CallSite* CodeMap::callSiteAt(std::uint64_t pc) const {
  auto after = std::ranges::upper_bound(callSites_, pc, {}, &CallSite::low);
  if (after == callSites_.begin()) return nullptr;
  const CallSite& site = *std::prev(after);
  // The nearest site may have ended before pc: one covering 0x10 to 0x18 is found for 0x20 too and
  // is turned down here.
  return pc < site.high ? &site : nullptr;
}

std::optional<CodeMap::Location> CodeMap::locate(std::uintptr_t address) const {
  // An address below the bias is not in this program, and the subtraction would wrap to a huge pc.
  if (address < bias_) return std::nullopt;
  const std::uint64_t pc = address - bias_;
  const Function* function = functionAt(pc);
  const Row* row = rowAt(pc);
  // Either one is enough: a symbol without a line, or a line without a symbol, is still returned.
  if (function == nullptr && row == nullptr) return std::nullopt;
  Location where;
  // The symbol is a view into names_ and holds only as long as the map does. Its address gets the
  // bias back, so it compares with running addresses.
  if (function != nullptr) {
    where.symbol = std::string_view(names_.c_str() + function->name);
    where.symbolAddress = static_cast<std::uintptr_t>(function->start) + bias_;
  }
  // Within inlined code the line table names the inlined function's source, while the symbol is
  // the enclosing function. The line of the call fits that symbol, so it goes first.
  if (const CallSite* site = callSiteAt(pc)) {
    where.file = files_[site->file];
    where.line = static_cast<int>(site->line);
  } else if (row != nullptr) {
    where.file = files_[row->file];
    where.line = static_cast<int>(row->line);
  }
  return where;
}

// Counts capacity rather than size, as that is the memory actually held.
std::size_t CodeMap::sizeInBytes() const noexcept {
  std::size_t bytes = names_.capacity() + functions_.capacity() * sizeof(Function) + rows_.capacity() * sizeof(Row) +
                      callSites_.capacity() * sizeof(CallSite);
  for (const std::string& file : files_) bytes += sizeof(std::string) + file.capacity();
  return bytes;
}

}  // namespace platform::log
