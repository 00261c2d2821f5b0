/*
 * Turns clang's size, alignment and offsets of a C struct or union into a matching Rust
 * definition, with padding and bit-field accessors. A Layout is built for one call: build chooses
 * whether to pack, place walks the members in order while end_ and align_ follow what Rust would
 * compute from the fields put so far, and accessors and assertions are then written from the
 * result. Placement can run twice, so place first resets the working state. record_text and
 * record_zero turn the finished RustRecord into source text and a zero constant.
 */
#include "project/skeleton_layout.h"

#include <algorithm>
#include <set>

#include "translate/rust_names.h"

namespace tarnwick::project {
namespace {

// An alignment of 0 or 1 returns n unchanged, which also avoids dividing by zero. Otherwise
// round_up(5, 4) is (5 + 3) / 4 * 4 = 8.
long long round_up(long long n, long long align) {
  return align <= 1 ? n : (n + align - 1) / align * align;
}

std::string bytes_type(long long n) {
  return "[u8; " + std::to_string(n) + "]";
}
std::string bytes_zero(long long n) {
  return "[0; " + std::to_string(n) + "]";
}

// A field as placed: its Rust, offset, size and alignment in Rust, and whether its offset is
// clang's (padding is ours and not asserted).
struct Placed {
  RustRecord::Field field;
  long long offset = 0, size = 0, align = 1;
  bool asserted = true;  // at clang's offset (padding is ours)
  bool ours = false;     // a type the layout chose, not the mapping
};

// A named bit-field's accessors: its storage and where it sits in it.
struct BitField {
  const LayoutMember* member;
  std::string storage;
  // first_byte counts from the start of the storage, not of the record, and shift is below 8.
  long long first_byte, bytes, shift, width;  // bytes of the storage it covers; bits
};

// Keeps references to the caller's record, name and members, and bits_ points into the members, so
// it must not outlive them. members_[i] and d_.fields[i] describe the same member, so both lists
// need the same length and order.
class Layout {
 public:
  Layout(const TypeDecl& d, const std::string& rust_name, const std::vector<LayoutMember>& members)
      : d_(d), name_(rust_name), members_(members), union_(d.kind == TypeDecl::Kind::union_) {}

  RustRecord build() {
    RustRecord r;
    // Without complete numbers nothing can be placed or asserted. A member with no Rust type
    // becomes a unit field with member -1, so record_zero takes the zero stored here instead of
    // calling member_zero.
    if (d_.size < 0 || d_.align < 1 || unknown_offsets()) {
      r.repr = "#[repr(C)]";
      for (size_t i = 0; i < members_.size(); ++i)
        if (!members_[i].name.empty())
          r.fields.push_back({members_[i].name, members_[i].rust.empty() ? "()" : members_[i].rust,
                              "()", "", members_[i].rust.empty() ? -1 : static_cast<int>(i)});
      return r;
    }
    // Packed where C aligns the record below its members, as packed(N) does; should the
    // record then need an alignment of its own as well (packed and aligned at once), it is laid
    // out unpacked, its misplaced members as bytes.
    long long natural = 1;
    // Bit-fields are skipped because their storage is a u8 array of alignment 1, whatever integer
    // type C declares them with.
    for (size_t i = 0; i < members_.size(); ++i)
      if (d_.fields[i].bit_width < 0) natural = std::max(natural, kept(i).align);
    long long pack = d_.align < natural ? d_.align : 0;
    place(pack);
    // Misplaced members become bytes of alignment 1, which can leave align_ below C's. For a char
    // then a double, packed and aligned(4): pack is 4, the double at offset 1 becomes bytes,
    // align_ stays 1, and place(0) lets align(4) be used below. Rust rejects packed and align on
    // one type; if pack survives this line, align_ equals d_.align and no align is needed.
    if (pack && align_ < d_.align) place(pack = 0);
    const long long align = std::max(align_, d_.align);
    // Rust rounds the size up to the alignment by itself, so a tail is added only where that falls
    // short. A union's fields all start at 0, so its filler spans the full size, not the
    // remainder.
    if (round_up(end_, align) < d_.size) pad(union_ ? d_.size : d_.size - end_);
    r.repr = pack == 1        ? "#[repr(C, packed)]"
             : pack           ? "#[repr(C, packed(" + std::to_string(pack) + "))]"
             : align > align_ ? "#[repr(C, align(" + std::to_string(align) + "))]"
                              : "#[repr(C)]";
    r.over_aligned = align > align_;
    // Rust refuses an over-aligned type anywhere inside a packed one, so the flag passes from
    // member to record. A packed record has already turned such members into bytes.
    for (const LayoutMember& m : members_) r.over_aligned |= m.over_aligned && !pack;
    for (Placed& p : placed_) {
      // The division gives the element count, since align is 1 for u8 arrays and the unit's size
      // for the others: [u64; 25] is 200 / 8 = 25.
      if (p.ours && p.field.type.starts_with("[") && p.size / p.align > 32) r.large_array = true;
      r.fields.push_back(p.field);
    }
    r.methods = accessors();
    r.assertions = assertions();
    r.notes = std::move(notes_);
    return r;
  }

 private:
  bool unknown_offsets() const {
    return std::any_of(d_.fields.begin(), d_.fields.end(),
                       [](const TypeDecl::Field& f) { return f.offset < 0 || f.size < 0; });
  }

  // Member `i` as its Rust type, or as its bytes in integers of its alignment.
  Placed kept(size_t i) const {
    const LayoutMember& m = members_[i];
    const TypeDecl::Field& f = d_.fields[i];
    Placed p;
    p.field = {m.name, m.rust, "", m.comment, static_cast<int>(i)};
    p.size = f.size;
    p.align = std::max(1LL, f.align);
    if (!m.rust.empty()) return p;
    static const std::pair<long long, const char*> UNITS[] = {
        {16, "u128"}, {8, "u64"}, {4, "u32"}, {2, "u16"}};
    // The unit has to equal the alignment and divide the size, so 24 bytes aligned to 8 become
    // [u64; 3]. Anything else falls through to u8.
    for (const auto& [bytes, unit] : UNITS)
      if (p.align == bytes && f.size % bytes == 0) {
        const long long n = f.size / bytes;
        as_bytes(p, m.c_type,
                 n == 1 ? unit : "[" + std::string(unit) + "; " + std::to_string(n) + "]",
                 n == 1 ? "0" : "[0; " + std::to_string(n) + "]");
        // as_bytes set the alignment to 1, which suits only u8 arrays.
        p.align = bytes;
        return p;
      }
    as_bytes(p, m.c_type, bytes_type(f.size), bytes_zero(f.size));
    return p;
  }

  // `p` kept as its bytes, `what` of the C it holds.
  static void as_bytes(Placed& p, const std::string& what, std::string type, std::string zero) {
    p.field.member = -1;
    p.field.type = std::move(type);
    p.field.zero = std::move(zero);
    // place cuts this text at its last ": its " to build the note, so the two must change
    // together.
    p.field.comment = what + ": its " + std::to_string(p.size) + " bytes";
    p.align = 1;
    p.ours = true;
  }

  // Tries base, base_2, base_3 and so on; a C member named _pad_1 makes the first padding
  // _pad_1_2.
  std::string fresh(const std::string& base) {
    std::string name = base;
    for (int n = 2; taken_.count(name); ++n) name = base + "_" + std::to_string(n);
    taken_.insert(name);
    return name;
  }

  // Filler has alignment 1, so it starts right at end_ and never raises align_.
  void pad(long long n) {
    if (n <= 0) return;
    Placed p;
    p.field = {fresh("_pad_" + std::to_string(++pads_)), bytes_type(n), bytes_zero(n), ""};
    p.offset = union_ ? 0 : end_;
    p.size = n;
    p.asserted = false;
    p.ours = true;
    put(std::move(p));
  }

  void put(Placed p) {
    end_ = union_ ? std::max(end_, p.size) : p.offset + p.size;
    align_ = std::max(align_, p.align);
    placed_.push_back(std::move(p));
  }

  // Every field at clang's offset, under packed(`pack`) when not 0.
  void place(long long pack) {
    placed_.clear();
    bits_.clear();
    notes_.clear();
    end_ = 0;
    align_ = 1;
    pads_ = storages_ = 0;
    taken_.clear();
    // All member names are reserved before any is generated, so early padding cannot take a later
    // member's name.
    for (const LayoutMember& m : members_) taken_.insert(std::string(translate::bare_name(m.name)));
    for (size_t i = 0; i < members_.size();) {
      if (d_.fields[i].bit_width >= 0) {
        i = place_bits(i);
        continue;
      }
      Placed p = kept(i);
      const long long at = d_.fields[i].offset / 8;
      // packed(N) caps a member's alignment at N: under packed(2) a u64 may sit at offset 2, but
      // not at 3.
      if (pack) p.align = std::min(p.align, pack);
      // A member C puts where its Rust type may not go is kept as its bytes.
      if (at % p.align != 0 || (pack && members_[i].over_aligned))
        as_bytes(p, members_[i].c_type + " at offset " + std::to_string(at), bytes_type(p.size),
                 bytes_zero(p.size));
      // Rust leaves a gap up to the alignment on its own. With end_ 1 and alignment 4, offset 4
      // needs no padding and offset 8 needs 7 bytes. This has to follow the switch to bytes, which
      // lowers p.align to 1.
      if (!union_ && at > end_ && at > round_up(end_, p.align)) pad(at - end_);
      if (p.field.member < 0) {
        const std::string& c = p.field.comment;
        notes_.push_back(kind() + " " + d_.name + ": field " + d_.fields[i].name + " (" +
                         c.substr(0, c.rfind(": its ")) + ") is kept as its " +
                         std::to_string(p.size) + " bytes");
      }
      p.offset = at;
      put(std::move(p));
      ++i;
    }
  }

  std::string kind() const { return union_ ? "union" : "struct"; }

  // The run of bit-fields from `i` as one storage over the bytes C gives them (in a union, every
  // bit-field of it): the index after the run.
  size_t place_bits(size_t i) {
    size_t j = i;
    long long first = -1, last = 0;
    // An unnamed or zero-width bit-field does not end the run; it only gets no accessor.
    for (; j < members_.size() && (d_.fields[j].bit_width >= 0 || union_); ++j) {
      const TypeDecl::Field& f = d_.fields[j];
      if (f.bit_width <= 0 || members_[j].name.empty()) continue;
      if (first < 0 || f.offset < first) first = f.offset;
      last = std::max(last, f.offset + f.bit_width);
    }
    // Other members may stand between a union's bit-fields and still need placing, so only one
    // index is consumed.
    if (union_) j = i + 1;
    if (first < 0) return j;
    if (union_ && !bits_.empty()) return j;  // the union's one storage holds them all
    const long long start = union_ ? 0 : first / 8;
    long long stop = (last + 7) / 8;
    // The storage stretches to the next member or the record's end, so it covers the gap itself.
    // With 3 and 7 bits from bit 0 and an int at byte 4, last is 10, stop is 17 / 8 = 2, then 4.
    if (!union_) stop = std::max(stop, j < members_.size() ? d_.fields[j].offset / 8 : d_.size);
    if (!union_ && start > end_) pad(start - end_);
    Placed p;
    const std::string storage = fresh("_bitfield_" + std::to_string(++storages_));
    std::string comment = "bit-fields";
    for (size_t k = union_ ? 0 : i; k < (union_ ? members_.size() : j); ++k) {
      const TypeDecl::Field& f = d_.fields[k];
      if (f.bit_width <= 0 || members_[k].name.empty()) continue;
      comment += " " + f.name + ": " + std::to_string(f.bit_width);
      // For 7 bits at bit offset 11 with start 0: byte is 1, the end is 25 / 8 = 3, so 2 bytes are
      // covered and the shift is 3.
      const long long byte = f.offset / 8 - start;
      bits_.push_back({&members_[k], storage, byte, (f.offset + f.bit_width + 7) / 8 - start - byte,
                       f.offset % 8, f.bit_width});
    }
    p.field = {storage, bytes_type(stop - start), bytes_zero(stop - start), comment};
    p.offset = start;
    p.size = stop - start;
    p.ours = true;
    put(std::move(p));
    return j;
  }

  std::string accessors() const {
    if (bits_.empty()) return {};
    std::string s = "impl " + name_ + " {\n";
    for (const BitField& b : bits_) {
      const std::string& t = b.member->rust;
      const bool is_bool = b.member->scalar == "bool";
      const bool is_signed = b.member->scalar.starts_with("i");
      const std::string range =
          "[" + std::to_string(b.first_byte) + ".." + std::to_string(b.first_byte + b.bytes) + "]";
      const std::string n = std::to_string(b.bytes);
      const std::string read = union_ ? "unsafe { self." + b.storage + " }" : "self." + b.storage;
      // Both accessors work on one 16-byte word, because a 64-bit field starting 7 bits in spans 9
      // bytes and would not fit a u64.
      const auto load = [&](const char* binding) {
        return "        let " + std::string(binding) + " = " + read +
               ";\n        let mut w = [0u8; 16];\n        w[.." + n +
               "].copy_from_slice(&storage" + range + ");\n";
      };
      const std::string width = std::to_string(b.width), shift = std::to_string(b.shift);
      s += "    // " + b.member->c_type + " " + std::string(translate::bare_name(b.member->name)) +
           ": " + width + " bits\n";
      s += "    pub fn " + b.member->name + "(&self) -> " + t + " {\n" + load("storage");
      // The left shift drops the bits above the field, the right shift those below, and on i128
      // the latter copies the sign down. Width 7 at shift 3 gives << 118 >> 121.
      const std::string value = std::string(is_signed ? "i128" : "u128") +
                                "::from_le_bytes(w) << " + std::to_string(128 - b.width - b.shift) +
                                " >> " + std::to_string(128 - b.width);
      s += is_bool ? "        " + value + " != 0\n" : "        (" + value + ") as " + t + "\n";
      s += "    }\n";
      s += "    pub fn " +
           translate::rust_identifier("set_" + std::string(translate::bare_name(b.member->name))) +
           "(&mut self, value: " + t + ") {\n" + load("mut storage");
      s += "        let mask: u128 = ((1 << " + width + ") - 1) << " + shift + ";\n";
      // Rust binds << tighter than &, and & tighter than |. The old word loses the field's bits
      // and the new value is trimmed to them, which also cuts the sign bits of a widened negative.
      // Width 7 at shift 3 has the mask 127 << 3 = 1016.
      s += "        let word = u128::from_le_bytes(w) & !mask | (value as u128) << " + shift +
           " & mask;\n";
      s += "        storage" + range + ".copy_from_slice(&word.to_le_bytes()[.." + n + "]);\n";
      s += "        self." + b.storage + " = storage;\n    }\n";
    }
    return s + "}\n";
  }

  std::string assertions() const {
    const std::string of = "core::mem::";
    std::string s = "const _: () = assert!(" + of + "size_of::<" + name_ +
                    ">() == " + std::to_string(d_.size) + ");\n";
    s += "const _: () = assert!(" + of + "align_of::<" + name_ +
         ">() == " + std::to_string(d_.align) + ");\n";
    for (const Placed& p : placed_)
      if (p.asserted)
        s += "const _: () = assert!(" + of + "offset_of!(" + name_ + ", " + p.field.name +
             ") == " + std::to_string(p.offset) + ");\n";
    return s;
  }

  const TypeDecl& d_;
  const std::string& name_;
  const std::vector<LayoutMember>& members_;
  const bool union_;
  std::vector<Placed> placed_;
  std::vector<BitField> bits_;
  std::vector<std::string> notes_;
  std::set<std::string> taken_;
  long long end_ = 0, align_ = 1;
  int pads_ = 0, storages_ = 0;
};

}  // namespace

RustRecord lay_out(const TypeDecl& d, const std::string& rust_name,
                   const std::vector<LayoutMember>& members) {
  return Layout(d, rust_name, members).build();
}

std::string record_text(const RustRecord& r, bool is_union, const std::string& rust_name,
                        const std::string& derives) {
  std::string s = r.repr + "\n#[derive(" + derives + ")]\npub " +
                  (is_union ? "union " : "struct ") + rust_name + " {\n";
  for (const RustRecord::Field& f : r.fields) {
    if (!f.comment.empty()) s += "    // " + f.comment + "\n";
    s += "    pub " + f.name + ": " + f.type + ",\n";
  }
  return s + "}\n" + r.methods + r.assertions;
}

std::string record_zero(const RustRecord& r, bool is_union, const std::string& rust_name,
                        const std::function<std::string(int)>& member_zero) {
  std::string s = rust_name + " {";
  // A Rust union literal names exactly one field, while a struct literal must name them all,
  // padding included.
  for (size_t i = 0; i < r.fields.size() && !(is_union && i > 0); ++i) {
    const RustRecord::Field& f = r.fields[i];
    s += (i ? ", " : " ") + f.name + ": " + (f.member < 0 ? f.zero : member_zero(f.member));
  }
  return s + (r.fields.empty() ? "}" : " }");
}

}  // namespace tarnwick::project
