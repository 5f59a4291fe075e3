// The XDR codec of every catalogue structure, generated from the structure
// descriptions: one field walk per structure (dx_visit) drives encoding,
// decoding, copying, cleanup and sizing, and the message-kind table is built
// from the same descriptions.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <memory>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dravex/catalogue.h"

// ---------------------------------------------------------------------------
// The field walk of each structure.

#define DX_STRUCT(name, ...)                             \
  template <class V>                                     \
  bool dx_visit(V& v, dravex_##name##_t* s) {            \
    __VA_ARGS__                                          \
    return true;                                         \
  }
// A walk stops at the first field its walker refuses, so the order of the field macros is the wire
// order, and a walker that must reach every field has to return true from each of its methods.
#define DX_F(type, field) if (!v.f(s->field)) return false;
// Whether a walker decodes: a fixed char array read from the wire is then
// terminated in its last element (the wire form stays all n items).
template <class V>
constexpr bool dx_decodes = false;
// The n > 0 test is part of the constant condition so that field[n-1] is a real index. With n =
// 16, decoding fills all 16 items and then sets field[15] to zero, whatever the wire carried
// there.
#define DX_FA(type, field, n)                                       \
  if (!v.fa(s->field, (size_t)(n))) return false;                   \
  if constexpr (dx_decodes<V> && std::is_same_v<type, char> && (n) > 0) \
    s->field[(n)-1] = '\0';
// The structure must hold a uint32_t member named after the array with _count added, because the
// walkers take that counter by reference and may change it.
#define DX_VA(type, field) if (!v.va(s->field##_count, s->field)) return false;
// The array lives inside the structure with room for n elements; field_count says how many of them
// are in use.
#define DX_CA(type, field, n) \
  if (!v.ca(s->field##_count, s->field, (size_t)(n))) return false;
// The message macros expand to nothing here, since this pass takes only the structures from the
// description lists.
#define DX_MSG(interf, type, subtype, name)
#define DX_MSG_ANY(type, subtype, name)
#include "dravex/msg/basic.def"
#include "dravex/msg/all.def"
#include "dravex/msg/declare_end.h"

namespace {

// A type in this list is coded directly; any other type is handed to dx_visit and needs a field
// walk of its own. 64-bit integers are not in the list.
template <class T>
constexpr bool is_prim =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t> ||
    std::is_same_v<T, char> || std::is_same_v<T, uint16_t> ||
    std::is_same_v<T, int16_t> || std::is_same_v<T, uint32_t> ||
    std::is_same_v<T, int32_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double>;

// XDR has no item shorter than four bytes, so a uint8_t or a uint16_t takes 4 bytes and a double
// takes 8.
template <class T>
constexpr size_t prim_wire = sizeof(T) == 8 ? 8 : 4;

// XDR is big-endian and the swap assumes a little-endian host: 0x00000102 is stored as 00 00 01
// 02. The memcpy allows an output position with no alignment.
inline void put32(unsigned char* p, uint32_t v) {
  v = __builtin_bswap32(v);
  memcpy(p, &v, 4);
}
inline uint32_t get32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// The 4-byte item of a primitive of at most 32 bits: signed types and char
// as XDR int, unsigned types as XDR unsigned int, float by its bits.
template <class T>
inline uint32_t to_item(T v) {
  if constexpr (std::is_same_v<T, float>) {
    uint32_t w;
    memcpy(&w, &v, 4);
    return w;
  } else if constexpr (std::is_signed_v<T>) {
    // Going through int32_t repeats the sign in the upper bytes: an int16_t of -2 becomes
    // 0xFFFFFFFE, while a uint16_t of 0xFFFE becomes 0x0000FFFE.
    return (uint32_t)(int32_t)v;
  } else {
    return (uint32_t)v;
  }
}
template <class T>
inline T from_item(uint32_t w) {
  if constexpr (std::is_same_v<T, float>) {
    float f;
    memcpy(&f, &w, 4);
    return f;
  } else if constexpr (std::is_signed_v<T>) {
    return (T)(int32_t)w;
  } else {
    // A narrow type keeps only the low bits and the rest is dropped without an error: the item
    // 0x00000102 read into a uint8_t gives 2.
    return (T)w;
  }
}

// Byte arrays: one 4-byte item per byte, the hot path of every image. An
// unsigned byte's item is 00 00 00 b; a signed byte or char is an XDR int, so
// its three upper bytes repeat the sign. Sixteen bytes at a time where SSE2
// is there (the plain loop stays scalar at -O2), byte by byte for the tail.
template <bool kSigned>
void expand_bytes(unsigned char* out, const uint8_t* in, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Each round reads 16 bytes and writes 64. With n = 20 one round handles the first 16 and the
  // scalar loop below does the last 4.
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128((const __m128i*)(in + i));
    __m128i fill = kSigned ? _mm_cmpgt_epi8(zero, v) : zero;
    // 16-bit lanes (fill, b), then 32-bit lanes (fill, fill, fill, b).
    __m128i lo = _mm_unpacklo_epi8(fill, v), hi = _mm_unpackhi_epi8(fill, v);
    // Pairing fill with itself gives the two upper bytes of each item, and lo and hi hold the two
    // lower ones. Interleaving them as 16-bit lanes puts each item in wire order, so no byte swap
    // follows: an int8_t of -2 comes out as FF FF FF FE.
    __m128i flo = _mm_unpacklo_epi8(fill, fill), fhi = _mm_unpackhi_epi8(fill, fill);
    unsigned char* o = out + 4 * i;
    _mm_storeu_si128((__m128i*)(o + 0), _mm_unpacklo_epi16(flo, lo));
    _mm_storeu_si128((__m128i*)(o + 16), _mm_unpackhi_epi16(flo, lo));
    _mm_storeu_si128((__m128i*)(o + 32), _mm_unpacklo_epi16(fhi, hi));
    _mm_storeu_si128((__m128i*)(o + 48), _mm_unpackhi_epi16(fhi, hi));
  }
#endif
  for (; i < n; i++) {
    uint32_t w = kSigned ? (uint32_t)(int32_t)(int8_t)in[i] : (uint32_t)in[i];
    put32(out + 4 * i, w);
  }
}

// The reverse: each element is the low byte of its item (the last of the
// four), whatever the upper bytes hold, as for every narrow type.
inline void contract_bytes(uint8_t* out, const unsigned char* in, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned char* p = in + 4 * i;
    // Each item's last byte is its 32-bit lane's top byte; after the shift
    // every lane is 0 to 255, so the saturating packs keep it unchanged.
    __m128i a = _mm_srli_epi32(_mm_loadu_si128((const __m128i*)(p + 0)), 24);
    __m128i b = _mm_srli_epi32(_mm_loadu_si128((const __m128i*)(p + 16)), 24);
    __m128i c = _mm_srli_epi32(_mm_loadu_si128((const __m128i*)(p + 32)), 24);
    __m128i d = _mm_srli_epi32(_mm_loadu_si128((const __m128i*)(p + 48)), 24);
    __m128i r = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128((__m128i*)(out + i), r);
  }
#endif
  for (; i < n; i++) out[i] = in[4 * i + 3];
}

// Tells the array walkers when the elements can go through expand_bytes or contract_bytes instead
// of the loop over items.
template <class T>
constexpr bool is_byte = is_prim<T> && sizeof(T) == 1;

// Declared ahead because Dec::va needs it, while its body needs MinWire, which is defined after
// Dec.
template <class T>
size_t minwire();

// Encoding.
struct Enc {
  // The output buffer, its full length and the write position. pos must not exceed len: the room
  // checks subtract them as unsigned values, and a larger pos would wrap to a huge amount of free
  // space.
  unsigned char* p;
  size_t len;
  size_t pos;

  bool room(size_t n) const { return len - pos >= n; }

  template <class T>
  bool put(T v) {
    if constexpr (sizeof(T) == 8) {
      if (!room(8)) return false;
      uint64_t w;
      memcpy(&w, &v, 8);
      w = __builtin_bswap64(w);
      memcpy(p + pos, &w, 8);
      pos += 8;
    } else {
      if (!room(4)) return false;
      // The type is widened to a whole item first, so the position moves by 4 even for a single
      // byte.
      put32(p + pos, to_item(v));
      pos += 4;
    }
    return true;
  }
  template <class T>
  bool f(T& v) {
    if constexpr (is_prim<T>)
      return put(v);
    else
      return dx_visit(*this, &v);
  }
  template <class T>
  bool fa(T* a, size_t n) {
    if constexpr (is_prim<T> && sizeof(T) <= 4) {
      // The hot path of images: one item per element in a tight loop.
      if (n > (len - pos) / 4) return false;
      // The test above divides the bytes left instead of multiplying n, so a large n cannot
      // overflow it. With 10 bytes left, two elements fit and three are refused before anything is
      // written.
      unsigned char* out = p + pos;
      if constexpr (is_byte<T>)
        expand_bytes<std::is_signed_v<T>>(out, (const uint8_t*)a, n);
      else
        for (size_t i = 0; i < n; i++) put32(out + 4 * i, to_item(a[i]));
      pos += 4 * n;
      return true;
    } else {
      // Doubles and structures are checked one at a time, so a failure here can come after earlier
      // elements were already written to the buffer.
      for (size_t i = 0; i < n; i++)
        if (!f(a[i])) return false;
      return true;
    }
  }
  template <class T>
  bool va(uint32_t& count, T*& a) {
    // A count without an array cannot be encoded. A null array with a count of zero is fine and
    // gives just the two zero counts.
    if (count && !a) return false;
    // The count goes out twice, first as the structure's own count field and then as the length
    // that XDR puts before an array. Three uint8_t elements therefore take 4 + 4 + 12 = 20 bytes.
    return put(count) && put(count) && fa(a, count);
  }
  template <class T>
  bool ca(uint32_t& count, T* a, size_t n) {
    // A count above the capacity fails the encoding, unlike in the sizing walkers, which cut it
    // down to the capacity.
    if (count > n) return false;
    return put(count) && put(count) && fa(a, count);
  }
};

// Decoding. Trusts nothing: every count is checked against the bytes left
// before anything is allocated.
struct Dec {
  // The input, its length and the read position, with pos at most len, as in Enc. The bytes are
  // only read, and decoded arrays get memory of their own.
  const unsigned char* p;
  size_t len;
  size_t pos;

  bool room(size_t n) const { return len - pos >= n; }

  template <class T>
  bool get(T& v) {
    if constexpr (sizeof(T) == 8) {
      if (!room(8)) return false;
      uint64_t w;
      memcpy(&w, p + pos, 8);
      w = __builtin_bswap64(w);
      memcpy(&v, &w, 8);
      pos += 8;
    } else {
      if (!room(4)) return false;
      v = from_item<T>(get32(p + pos));
      pos += 4;
    }
    return true;
  }
  template <class T>
  bool f(T& v) {
    if constexpr (is_prim<T>)
      return get(v);
    else
      return dx_visit(*this, &v);
  }
  template <class T>
  bool fa(T* a, size_t n) {
    if constexpr (is_prim<T> && sizeof(T) <= 4) {
      if (n > (len - pos) / 4) return false;
      const unsigned char* in = p + pos;
      if constexpr (is_byte<T>)
        contract_bytes((uint8_t*)a, in, n);
      else
        for (size_t i = 0; i < n; i++) a[i] = from_item<T>(get32(in + 4 * i));
      pos += 4 * n;
      return true;
    } else {
      for (size_t i = 0; i < n; i++)
        if (!f(a[i])) return false;
      return true;
    }
  }
  // The count field, then the XDR array's own count, which may not exceed it.
  bool counts(uint32_t& count) {
    // The array's own count is the one kept, because it says how many elements follow. A declared
    // 5 with an array count of 3 yields 3; a declared 3 with an array count of 5 is refused.
    uint32_t declared, n;
    if (!get(declared) || !get(n) || n > declared) return false;
    count = n;
    return true;
  }
  template <class T>
  bool va(uint32_t& count, T*& a) {
    // The field is made empty before anything can fail, so an early return leaves no stale pointer
    // or count for the cleanup that follows a failed decode.
    a = nullptr;
    count = 0;
    uint32_t n;
    if (!counts(n)) return false;
    if (n == 0) return true;
    // Bounds the allocation by what the input could hold. With 40 bytes left, an array of uint32_t
    // may claim at most 10 elements, so a count of 0xFFFFFFFF fails here without reaching calloc.
    if (n > (len - pos) / minwire<T>()) return false;
    // Strings get one more byte so that they are always terminated.
    size_t cells = std::is_same_v<T, char> ? (size_t)n + 1 : (size_t)n;
    // The zeroed memory matters beyond the terminator: if decoding stops halfway, the elements not
    // yet reached hold null pointers, and Cleanup can walk over them.
    a = (T*)calloc(cells, sizeof(T));
    if (!a) return false;
    // Set before the elements are read, so that after a failure Cleanup visits the elements
    // already decoded and releases their nested arrays.
    count = n;
    return fa(a, n);
  }
  template <class T>
  bool ca(uint32_t& count, T* a, size_t n) {
    uint32_t c;
    if (!counts(c) || c > n) return false;
    // Stored before the elements are read, for the same reason as in va: the cleanup after a
    // failure goes by this count. Elements not reached are still zero from the memset in
    // dx_decode.
    count = c;
    if (!fa(a, c)) return false;
    if constexpr (std::is_same_v<T, char>) {
      // A text that fills the array loses its last character to the terminator. With n = 8, a
      // count of 5 sets a[5]; a count of 8 sets a[7], and the count stays 8.
      if (n) a[c < n ? c : n - 1] = '\0';
    }
    return true;
  }
};

}  // namespace
// The specialisation has to stand in the namespace of the primary template, hence the break in the
// unnamed one. It must also come before the first walk with Dec is instantiated.
template <>
constexpr bool dx_decodes<Dec> = true;
namespace {

// The least number of bytes an element can take on the wire.
struct MinWire {
  size_t n = 0;
  template <class T>
  bool f(T& v) {
    if constexpr (is_prim<T>)
      n += prim_wire<T>;
    else
      dx_visit(*this, &v);
    return true;
  }
  template <class T>
  bool fa(T* a, size_t count) {
    if (count) {
      // Every element of a fixed array has the same least size, so one is measured and multiplied.
      // The count test keeps a[0] from being touched in an empty array.
      MinWire one;
      one.f(a[0]);
      n += one.n * count;
    }
    return true;
  }
  template <class T>
  bool va(uint32_t&, T*&) {
    // An empty array still takes its two counts. The elements are not visited, so a structure of
    // one uint32_t and one variable array has a minimum of 4 + 8 = 12 bytes.
    n += 8;
    return true;
  }
  template <class T>
  bool ca(uint32_t&, T*, size_t) {
    n += 8;
    return true;
  }
};

template <class T>
size_t minwire() {
  if constexpr (is_prim<T>) {
    return prim_wire<T>;
  } else {
    // Worked out once for each structure type and then reused, since Dec::va asks for it at every
    // array it decodes.
    static const size_t m = [] {
      static T probe;  // zero-initialised, only its shape is read
      MinWire w;
      dx_visit(w, &probe);
      return w.n;
    }();
    return m;
  }
}

// Exact encoded length.
struct WireSize {
  size_t n = 0;
  template <class T>
  bool f(T& v) {
    if constexpr (is_prim<T>)
      n += prim_wire<T>;
    else
      dx_visit(*this, &v);
    return true;
  }
  template <class T>
  bool fa(T* a, size_t count) {
    if constexpr (is_prim<T>) {
      n += prim_wire<T> * count;
    } else {
      for (size_t i = 0; i < count; i++) f(a[i]);
    }
    return true;
  }
  template <class T>
  bool va(uint32_t& count, T*& a) {
    n += 8;
    // With a null array only the two counts are added, whatever the count says; Enc::va refuses
    // that state unless the count is zero.
    return a ? fa(a, count) : true;
  }
  template <class T>
  bool ca(uint32_t& count, T* a, size_t max) {
    n += 8;
    return fa(a, count < max ? count : max);
  }
};

// Scalar bytes plus array element bytes (no pointers, no padding).
struct DeepSize {
  size_t n = 0;
  template <class T>
  bool f(T& v) {
    if constexpr (is_prim<T>)
      n += sizeof(T);
    else
      dx_visit(*this, &v);
    return true;
  }
  template <class T>
  bool fa(T* a, size_t count) {
    if constexpr (is_prim<T>) {
      n += sizeof(T) * count;
    } else {
      for (size_t i = 0; i < count; i++) f(a[i]);
    }
    return true;
  }
  template <class T>
  bool va(uint32_t& count, T*& a) {
    // The count field is added once here, against twice on the wire. A uint16_t followed by a
    // variable array of three doubles gives 2 + 4 + 24 = 30. The extra terminator of a string is
    // not included.
    n += sizeof(uint32_t);
    return a ? fa(a, count) : true;
  }
  template <class T>
  bool ca(uint32_t& count, T* a, size_t max) {
    n += sizeof(uint32_t);
    return fa(a, count < max ? count : max);
  }
};

// Releases every array; leaves null pointers and zero counts behind.
struct Cleanup {
  template <class T>
  bool f(T& v) {
    if constexpr (!is_prim<T>) dx_visit(*this, &v);
    return true;
  }
  template <class T>
  bool fa(T* a, size_t count) {
    if constexpr (!is_prim<T>)
      for (size_t i = 0; i < count; i++) f(a[i]);
    return true;
  }
  template <class T>
  bool va(uint32_t& count, T*& a) {
    // Nested arrays go first, because their pointers are stored in the memory that free releases
    // next. The count must still be the right one at this point, as it sets how many elements are
    // visited.
    if (a) fa(a, count);
    free(a);
    // With the pointer null and the count zero, a second cleanup of the same structure does
    // nothing to this field.
    a = nullptr;
    count = 0;
    return true;
  }
  template <class T>
  bool ca(uint32_t& count, T* a, size_t max) {
    // The elements are part of the structure, so only the arrays inside them are released; count
    // keeps its value.
    return fa(a, count < max ? count : max);
  }
};

// Turns a shallow copy into a deep one: every array is replaced by a new
// copy. An array that cannot be copied is left null and the walk goes on, so
// that every pointer is either new or null; `failed` tells the caller.
struct DeepDup {
  bool failed = false;
  template <class T>
  bool f(T& v) {
    if constexpr (!is_prim<T>) dx_visit(*this, &v);
    return true;
  }
  template <class T>
  bool fa(T* a, size_t count) {
    if constexpr (!is_prim<T>)
      for (size_t i = 0; i < count; i++) f(a[i]);
    return true;
  }
  template <class T>
  bool va(uint32_t& count, T*& a) {
    if (count == 0 || !a) {
      // An array with no elements is made null and not shared, since the pointer here is still the
      // source's, and a later cleanup of the copy would free it.
      a = nullptr;
      count = 0;
      return true;
    }
    size_t cells = std::is_same_v<T, char> ? (size_t)count + 1 : (size_t)count;
    T* copy = (T*)malloc(cells * sizeof(T));
    if (!copy) {
      // Dropping the source's pointer is what lets the caller clean up the copy after a failure
      // without freeing arrays that belong to the source.
      a = nullptr;
      count = 0;
      failed = true;
      return true;
    }
    memcpy(copy, a, (size_t)count * sizeof(T));
    if constexpr (std::is_same_v<T, char>) copy[count] = '\0';
    a = copy;
    // The copied elements still point at the source's nested arrays until this walk replaces them.
    return fa(a, count);
  }
  template <class T>
  bool ca(uint32_t& count, T* a, size_t max) {
    return fa(a, count < max ? count : max);
  }
};


// Writes a valid random encoding of a structure's shape, for tests and the
// fuzzer's seeds: every value within its type, every array short.
struct Synth {
  // The same buffer, length and position as Enc, plus the generator's state. A failed write clears
  // ok and the walk goes on, so the result counts only if ok is still true at the end.
  unsigned char* p;
  size_t len;
  size_t pos;
  uint32_t seed;
  bool ok = true;

  uint32_t next() {
    // A linear congruential step, so the same seed gives the same bytes. The low bits of such a
    // generator repeat after short periods, and the shift drops the lowest eight.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  }
  template <class T>
  void prim() {
    T v;
    if constexpr (std::is_same_v<T, double>) {
      v = (double)next() / 7.0;
    } else if constexpr (std::is_same_v<T, float>) {
      v = (float)(next() % 100000) / 8.0f;
    } else {
      v = (T)next();
    }
    // Encoding goes through a short-lived Enc, so the samples have the same item format as real
    // messages; its position is taken back afterwards.
    Enc e{p, len, pos};
    if (!e.put(v)) ok = false;
    pos = e.pos;
  }
  template <class T>
  void one() {
    if constexpr (is_prim<T>) {
      prim<T>();
    } else {
      // The probe only gives the walk something to run over. No method here reads or writes its
      // fields, so sharing one per type does no harm.
      static T probe;
      dx_visit(*this, &probe);
    }
  }
  void count(uint32_t c) {
    Enc e{p, len, pos};
    if (!e.put(c) || !e.put(c)) ok = false;
    pos = e.pos;
  }
  template <class T>
  bool f(T&) {
    one<T>();
    return true;
  }
  template <class T>
  bool fa(T*, size_t n) {
    for (size_t i = 0; i < n; i++) {
      if constexpr (std::is_same_v<T, char>) {
        // A fixed text ends in its terminator, as decoding makes it.
        if (i + 1 == n) {
          Enc e{p, len, pos};
          if (!e.put((char)0)) ok = false;
          pos = e.pos;
          continue;
        }
      }
      one<T>();
    }
    return true;
  }
  template <class T>
  bool va(uint32_t&, T*&) {
    // Zero to three elements, so empty arrays turn up as well.
    uint32_t c = next() % 4;
    count(c);
    for (uint32_t i = 0; i < c; i++) one<T>();
    return true;
  }
  template <class T>
  bool ca(uint32_t&, T*, size_t n) {
    // The count stays below the capacity, which leaves a text room for its terminator: n = 3 gives
    // 0 or 1, n = 10 gives 0 to 3, and n of 0 or 1 gives 0, avoiding a remainder by zero.
    uint32_t c = n > 1 ? next() % (n - 1 < 4 ? n - 1 : 4) : 0;
    count(c);
    for (uint32_t i = 0; i < c; i++) one<T>();
    return true;
  }
};

template <class T>
size_t synth_v(unsigned seed, unsigned char* buf, size_t len) {
  Synth s{buf, len, 0, seed};
  static T probe;
  dx_visit(s, &probe);
  return s.ok ? s.pos : 0;
}

// The generic operations behind every named function and table row.

template <class T>
void dx_cleanup(T* m) {
  if (!m) return;
  Cleanup c;
  dx_visit(c, m);
}

template <class T>
unsigned dx_sizeof(const T* m) {
  if (!m) return 0;
  DeepSize d;
  // The walk takes a non-const pointer because decoding and cleanup share it; DeepSize itself
  // changes nothing.
  dx_visit(d, const_cast<T*>(m));
  return (unsigned)d.n;
}

template <class T>
size_t dx_wiresize(const T* m) {
  if (!m) return 0;
  WireSize w;
  dx_visit(w, const_cast<T*>(m));
  return w.n;
}

template <class T>
unsigned dx_copy(T* dest, const T* src) {
  if (!dest || !src) return 0;
  // Whatever dest held is overwritten without being released, so it must not own arrays at this
  // point. Until the DeepDup walk is finished, dest shares its arrays with src.
  memcpy((void*)dest, (const void*)src, sizeof(T));
  DeepDup d;
  dx_visit(d, dest);
  if (d.failed) {
    // DeepDup has run to the end, so each array reached in dest is new or null and this frees
    // nothing of the source. The caller gets a zeroed dest and a result of 0.
    dx_cleanup(dest);
    memset((void*)dest, 0, sizeof(T));
    return 0;
  }
  return dx_sizeof(dest);
}

template <class T>
T* dx_clone(const T* src) {
  if (!src) return nullptr;
  // The block comes from malloc, as the arrays do, so dx_free can release the result.
  T* m = (T*)malloc(sizeof(T));
  if (!m) return nullptr;
  memcpy((void*)m, (const void*)src, sizeof(T));
  DeepDup d;
  dx_visit(d, m);
  if (d.failed) {
    dx_cleanup(m);
    free(m);
    return nullptr;
  }
  return m;
}

template <class T>
void dx_free(T* m) {
  if (!m) return;
  dx_cleanup(m);
  free(m);
}

template <class T>
bool dx_decode(const unsigned char* buf, size_t len, size_t* pos, T* m) {
  // Zeroing first means that a decode failing at any field leaves only null pointers and arrays
  // allocated here. The old contents of m are lost, so it must not own arrays when passed in.
  memset((void*)m, 0, sizeof(T));
  Dec d{buf, len, *pos};
  if (!dx_visit(d, m)) {
    // Releases what was decoded before the failure. The position is moved only on success, so a
    // caller's cursor still stands at the start of the structure.
    dx_cleanup(m);
    memset((void*)m, 0, sizeof(T));
    return false;
  }
  *pos = d.pos;
  return true;
}

template <class T>
int dx_pack(void* buf, size_t len, T* m, int op) {
  // An empty buffer gives 0 for either operation, even with null pointers, and m is left
  // untouched.
  if (len == 0) return 0;
  if (!buf || !m) return -1;
  if (op == DRAVEXXDR_ENCODE) {
    Enc e{(unsigned char*)buf, len, 0};
    // The length is returned as an int, so anything above its largest value is an error. On a
    // failure the buffer may already hold part of the encoding.
    if (!dx_visit(e, m) || e.pos > 0x7fffffff) return -1;
    return (int)e.pos;
  }
  if (op == DRAVEXXDR_DECODE) {
    size_t pos = 0;
    if (!dx_decode((const unsigned char*)buf, len, &pos, m)) return -1;
    // Decoding returns the size of the structure in memory, not the number of bytes read; input
    // left over after the structure is not an error.
    return (int)sizeof(T);
  }
  return -1;
}

template <class T>
int dx_xdr(dravexxdr_t* x, T* m) {
  // Enc and Dec rely on pos being at most len, so a cursor past its end is refused here. Success
  // is 1 and failure 0, unlike dx_pack.
  if (!x || !m || x->pos > x->len) return 0;
  if (x->op == DRAVEXXDR_ENCODE) {
    Enc e{x->buf, x->len, x->pos};
    if (!dx_visit(e, m)) return 0;
    // The cursor moves past the structure only when all of it was written, so several structures
    // can be coded one after another through the same stream.
    x->pos = e.pos;
    return 1;
  }
  if (x->op == DRAVEXXDR_DECODE) return dx_decode(x->buf, x->len, &x->pos, m);
  return 0;
}

// Untyped forms for the table.
template <class T>
int pack_v(void* b, size_t l, void* m, int op) {
  // Nothing can check the cast: the caller must pass the structure that belongs to the row it
  // looked up.
  return dx_pack(b, l, (T*)m, op);
}
template <class T>
unsigned copy_v(void* d, const void* s) {
  return dx_copy((T*)d, (const T*)s);
}
template <class T>
void cleanup_v(void* m) {
  dx_cleanup((T*)m);
}
template <class T>
void* clone_v(const void* m) {
  return dx_clone((const T*)m);
}
template <class T>
void free_v(void* m) {
  dx_free((T*)m);
}
template <class T>
unsigned sizeof_v(const void* m) {
  return dx_sizeof((const T*)m);
}
template <class T>
size_t wiresize_v(const void* m) {
  return dx_wiresize((const T*)m);
}

}  // namespace

// ---------------------------------------------------------------------------
// The named functions of every structure.

#define DX_STRUCT(name, ...)                                                 \
  extern "C" int xdr_dravex_##name##_t(dravexxdr_t* x, dravex_##name##_t* m) { \
    return dx_xdr(x, m);                                                     \
  }                                                                          \
  extern "C" int dravex_##name##_pack(void* b, size_t l, dravex_##name##_t* m, \
                                      int op) {                              \
    return dx_pack(b, l, m, op);                                             \
  }                                                                          \
  extern "C" unsigned int dravex_##name##_t_copy(dravex_##name##_t* d,       \
                                                 const dravex_##name##_t* s) { \
    return dx_copy(d, s);                                                    \
  }                                                                          \
  extern "C" void dravex_##name##_t_cleanup(dravex_##name##_t* m) {         \
    dx_cleanup(m);                                                           \
  }                                                                          \
  extern "C" dravex_##name##_t* dravex_##name##_t_clone(                     \
      const dravex_##name##_t* m) {                                          \
    return dx_clone(m);                                                      \
  }                                                                          \
  extern "C" void dravex_##name##_t_free(dravex_##name##_t* m) { dx_free(m); } \
  extern "C" unsigned int dravex_##name##_t_sizeof(const dravex_##name##_t* m) { \
    return dx_sizeof(m);                                                     \
  }
// The field macros are empty in this pass because DX_STRUCT uses only the name here and ignores
// the fields.
#define DX_F(type, field)
#define DX_FA(type, field, n)
#define DX_VA(type, field)
#define DX_CA(type, field, n)
#define DX_MSG(interf, type, subtype, name)
#define DX_MSG_ANY(type, subtype, name)
#include "dravex/msg/basic.def"
#include "dravex/msg/all.def"
#include "dravex/msg/declare_end.h"

// ---------------------------------------------------------------------------
// The message-kind table.

namespace {

// The values are matched to the members of dravex_xdr_function_t by position, so a change to that
// structure's order has to be repeated here.
#define DX_ROW(interf, type, subtype, name)                                   \
  {(uint16_t)(interf), (uint8_t)(type), (uint8_t)(subtype),                  \
   sizeof(dravex_##name##_t), pack_v<dravex_##name##_t>,                     \
   copy_v<dravex_##name##_t>, cleanup_v<dravex_##name##_t>,                  \
   clone_v<dravex_##name##_t>, free_v<dravex_##name##_t>,                    \
   sizeof_v<dravex_##name##_t>, wiresize_v<dravex_##name##_t>},

// Only all.def is expanded, so a structure described in basic.def has its named functions but gets
// no row from there. DX_MSG_ANY enters its row under interface 0, which the lookup tries as a
// fallback.
const dravex_xdr_function_t kCatalogueRows[] = {
#define DX_STRUCT(name, ...)
#define DX_F(type, field)
#define DX_FA(type, field, n)
#define DX_VA(type, field)
#define DX_CA(type, field, n)
#define DX_MSG(interf, type, subtype, name) DX_ROW(interf, type, subtype, name)
#define DX_MSG_ANY(type, subtype, name) DX_ROW(0, type, subtype, name)
#include "dravex/msg/all.def"
#include "dravex/msg/declare_end.h"
};

typedef size_t (*synth_fn_t)(unsigned, unsigned char*, size_t);
struct SynthRow {
  uint16_t interf;
  uint8_t type, subtype;
  synth_fn_t fn;
};
// Built from the same list as the catalogue rows, one entry per message kind. Rows added at run
// time have no entry here.
const SynthRow kSynthRows[] = {
#define DX_STRUCT(name, ...)
#define DX_F(type, field)
#define DX_FA(type, field, n)
#define DX_VA(type, field)
#define DX_CA(type, field, n)
#define DX_MSG(interf, type, subtype, name) \
  {(uint16_t)(interf), (uint8_t)(type), (uint8_t)(subtype), synth_v<dravex_##name##_t>},
#define DX_MSG_ANY(type, subtype, name) DX_MSG(0, type, subtype, name)
#include "dravex/msg/all.def"
#include "dravex/msg/declare_end.h"
};

// The three fields take separate bits, so different kinds cannot collide: interface 1, type 2,
// subtype 3 gives 0x00010203.
inline uint32_t key(uint16_t interf, uint8_t type, uint8_t subtype) {
  return ((uint32_t)interf << 16) | ((uint32_t)type << 8) | subtype;
}

// A row handed out is never written again: a replacing add publishes a new
// row and keeps the old one (a reader may still hold it) until fini.
struct Table {
  // Guards all the members below: lookups share it, while building, adding and clearing hold it
  // alone.
  std::shared_mutex lock;
  std::unordered_map<uint32_t, const dravex_xdr_function_t*> rows;
  // Owns the added rows. Each has its own allocation, so the pointers in the map stay valid when
  // the vector grows.
  std::vector<std::unique_ptr<dravex_xdr_function_t>> added;
  bool built = false;

  void BuildLocked() {
    // The caller must hold the lock exclusively. If two catalogue rows had the same key, the later
    // one would win.
    if (built) return;
    for (const dravex_xdr_function_t& r : kCatalogueRows)
      rows[key(r.interf, r.type, r.subtype)] = &r;
    built = true;
  }
};

Table& table() {
  // Because it is never destroyed, calls made while static objects are being torn down still find
  // a usable table.
  static Table* t = new Table;  // lives to the end of the process
  return *t;
}

const dravex_xdr_function_t* find_locked(Table& t, uint32_t k) {
  auto it = t.rows.find(k);
  return it == t.rows.end() ? nullptr : it->second;
}

}  // namespace

extern "C" int dravexxdr_ftable_init(void) {
  Table& t = table();
  std::unique_lock<std::shared_mutex> g(t.lock);
  t.BuildLocked();
  return 0;
}

extern "C" int dravexxdr_ftable_add(const dravex_xdr_function_t* f,
                                    int replace) {
  if (!f || !f->packfunc) return -1;
  Table& t = table();
  std::unique_lock<std::shared_mutex> g(t.lock);
  // The catalogue goes in before the new row. Built later, it would overwrite an added row with
  // the same key, and the duplicate test below would miss catalogue kinds.
  t.BuildLocked();
  uint32_t k = key(f->interf, f->type, f->subtype);
  if (!replace && t.rows.count(k)) return -1;
  // The row is copied, so the caller need not keep its own. A replaced row stays in this vector
  // although the map no longer points to it.
  t.added.push_back(std::make_unique<dravex_xdr_function_t>(*f));
  t.rows[k] = t.added.back().get();
  return 0;
}

extern "C" void dravexxdr_ftable_fini(void) {
  Table& t = table();
  std::unique_lock<std::shared_mutex> g(t.lock);
  // Added rows are freed here, so no caller may still be using a pointer to one. Clearing built
  // makes the next lookup or add start again from the catalogue alone.
  t.rows.clear();
  t.added.clear();
  t.built = false;
}

extern "C" const dravex_xdr_function_t* dravexxdr_get_ftrow(uint16_t interf,
                                                            uint8_t type,
                                                            uint8_t subtype) {
  Table& t = table();
  {
    std::shared_lock<std::shared_mutex> g(t.lock);
    if (t.built) {
      // Rows never move once entered except by fini, which runs at exit.
      bool reply = type == DRAVEX_MSGTYPE_RESP_ACK ||
                   type == DRAVEX_MSGTYPE_RESP_NACK;
      // The exact kind comes first and interface 0 last. For an ACK on interface 5, subtype 9, the
      // order is (5, ACK, 9), (5, REQ, 9), (0, ACK, 9), (0, REQ, 9), so a reply without a row of
      // its own uses the request's structure.
      const dravex_xdr_function_t* r = find_locked(t, key(interf, type, subtype));
      if (!r && reply)
        r = find_locked(t, key(interf, DRAVEX_MSGTYPE_REQ, subtype));
      if (!r) r = find_locked(t, key(0, type, subtype));
      if (!r && reply) r = find_locked(t, key(0, DRAVEX_MSGTYPE_REQ, subtype));
      return r;
    }
  }
  // The shared lock ended with the block above. It has to, since init takes the same mutex
  // exclusively and would otherwise wait for this thread forever.
  dravexxdr_ftable_init();
  return dravexxdr_get_ftrow(interf, type, subtype);
}

#define DX_GETTER(fn, member, rtype)                                  \
  extern "C" rtype fn(uint16_t interf, uint8_t type, uint8_t subtype) { \
    const dravex_xdr_function_t* r = dravexxdr_get_ftrow(interf, type, subtype); \
    return r ? r->member : nullptr;                                   \
  }
// Each getter uses the same fallbacks as the row lookup and returns null for an unknown kind, so
// callers must test the result before calling it.
DX_GETTER(dravexxdr_get_packfunc, packfunc, dravex_pack_fn_t)
DX_GETTER(dravexxdr_get_copyfunc, copy, dravex_copy_fn_t)
DX_GETTER(dravexxdr_get_cleanupfunc, cleanup, dravex_cleanup_fn_t)
DX_GETTER(dravexxdr_get_clonefunc, clone, dravex_clone_fn_t)
DX_GETTER(dravexxdr_get_freefunc, free_, dravex_free_fn_t)
DX_GETTER(dravexxdr_get_sizeoffunc, sizeof_, dravex_sizeof_fn_t)

extern "C" void* dravexxdr_clone_message(void* msg, uint16_t interf,
                                         uint8_t type, uint8_t subtype) {
  const dravex_xdr_function_t* r = dravexxdr_get_ftrow(interf, type, subtype);
  // An unknown kind and a null message both give null, as does a failed allocation, so the result
  // does not tell them apart.
  return (r && msg) ? r->clone(msg) : nullptr;
}

extern "C" void dravexxdr_cleanup_message(void* msg, uint16_t interf,
                                          uint8_t type, uint8_t subtype) {
  const dravex_xdr_function_t* r = dravexxdr_get_ftrow(interf, type, subtype);
  if (r && msg) r->cleanup(msg);
}

extern "C" void dravexxdr_free_message(void* msg, uint16_t interf,
                                       uint8_t type, uint8_t subtype) {
  // Tested before the lookup, so a null message does nothing, as with free.
  if (!msg) return;
  const dravex_xdr_function_t* r = dravexxdr_get_ftrow(interf, type, subtype);
  // Without a row the layout is unknown, so only the block itself is released and not the arrays
  // it may point to.
  if (r)
    r->free_(msg);
  else
    free(msg);
}

extern "C" unsigned int dravexxdr_sizeof_message(const void* msg,
                                                 uint16_t interf, uint8_t type,
                                                 uint8_t subtype) {
  const dravex_xdr_function_t* r = dravexxdr_get_ftrow(interf, type, subtype);
  return (r && msg) ? r->sizeof_(msg) : 0;
}

extern "C" size_t dravexxdr_wiresize_message(const void* msg, uint16_t interf,
                                             uint8_t type, uint8_t subtype) {
  const dravex_xdr_function_t* r = dravexxdr_get_ftrow(interf, type, subtype);
  return (r && msg) ? r->wiresize(msg) : 0;
}

extern "C" int dravexxdr_ftable_rows(dravex_xdr_function_t* out, int max) {
  Table& t = table();
  {
    // Built under the exclusive lock in a block of its own, which ends before the shared lock is
    // taken; the mutex cannot be held both ways by one thread.
    std::unique_lock<std::shared_mutex> g(t.lock);
    t.BuildLocked();
  }
  std::shared_lock<std::shared_mutex> g(t.lock);
  int n = 0;
  for (const auto& kv : t.rows) {
    // Counting goes on past max, so the result is the total number of rows: a call with a null out
    // gives the size to allocate. The rows come in the map's order, which is unspecified.
    if (out && n < max) out[n] = *kv.second;
    n++;
  }
  return n;
}

extern "C" size_t dravexxdr_sample_wire(uint16_t interf, uint8_t type,
                                        uint8_t subtype, unsigned seed,
                                        unsigned char* buf, size_t len) {
  // Only an exact match counts here, without the reply and interface 0 fallbacks of the row
  // lookup. A result of 0 means an unknown kind or a buffer too small for the sample.
  for (const SynthRow& r : kSynthRows)
    if (r.interf == interf && r.type == type && r.subtype == subtype)
      return r.fn(seed, buf, len);
  return 0;
}
