#pragma once

// Enumerations whose member names are saved: one declaration gives the C++ enum and its
// name table, in declaration order, so the two can never drift apart.

#include <QString>
#include <QStringView>

#include <array>
#include <bitset>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace Lum {

namespace detail {

constexpr bool IsEnumBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

constexpr std::size_t CountEnumNames(std::string_view text)
{
    std::size_t n = 1;
    for (char c : text) {
        if (c == ',')
            ++n;
    }
    return n;
}

template<std::size_t N>
constexpr std::array<std::string_view, N> SplitEnumNames(std::string_view text)
{
    std::array<std::string_view, N> out{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t end = text.find(',', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::size_t b = pos, e = end;
        while (b < e && IsEnumBlank(text[b]))
            ++b;
        while (e > b && IsEnumBlank(text[e - 1]))
            --e;
        out[i] = text.substr(b, e - b);
        pos = end + 1;
    }
    return out;
}

} // namespace detail

// Specialised by LUM_ENUM for every saved enumeration.
template<typename E>
struct TEnumInfo;

// Declares `enum class Name : int` with the members given (no explicit values) and its name table.
// Use inside namespace Lum.
#define LUM_ENUM(Name, ...)                                                                                    \
    enum class Name : int { __VA_ARGS__ };                                                                     \
    template<>                                                                                                 \
    struct TEnumInfo<Name>                                                                                     \
    {                                                                                                          \
        static constexpr std::string_view typeName = #Name;                                                   \
        static constexpr std::size_t count = ::Lum::detail::CountEnumNames(#__VA_ARGS__);                      \
        static constexpr std::array<std::string_view, count> names                                             \
            = ::Lum::detail::SplitEnumNames<count>(#__VA_ARGS__);                                              \
    };

template<typename E>
constexpr int EnumCount()
{
    return static_cast<int>(TEnumInfo<E>::count);
}

template<typename E>
constexpr int Ord(E value)
{
    return static_cast<int>(value);
}

template<typename E>
constexpr bool EnumInRange(E value)
{
    return Ord(value) >= 0 && Ord(value) < EnumCount<E>();
}

template<typename E>
constexpr E EnumFromOrd(int ordinal)
{
    return static_cast<E>(ordinal);
}

// The member's name; empty for a value outside the enumeration.
template<typename E>
QString EnumToName(E value)
{
    if (!EnumInRange(value))
        return QString();
    const std::string_view n = TEnumInfo<E>::names[static_cast<std::size_t>(Ord(value))];
    return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

// The ordinal of the member called `name` (ASCII letters compared without case), or -1.
template<typename E>
int EnumOrdinalFromName(QStringView name)
{
    for (std::size_t i = 0; i < TEnumInfo<E>::count; ++i) {
        const std::string_view n = TEnumInfo<E>::names[i];
        if (QLatin1StringView(n.data(), static_cast<qsizetype>(n.size())).compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The member called `name`, or the out-of-range value -1 when none matches.
template<typename E>
E EnumFromName(QStringView name)
{
    return static_cast<E>(EnumOrdinalFromName<E>(name));
}

// A set of members of one enumeration, by ordinal.
template<typename E>
class TLumSet
{
public:
    TLumSet() = default;
    TLumSet(std::initializer_list<E> members)
    {
        for (E m : members)
            Include(m);
    }
    static TLumSet Range(E first, E last)
    {
        TLumSet s;
        for (int i = Ord(first); i <= Ord(last); ++i)
            s.Include(static_cast<E>(i));
        return s;
    }

    bool Contains(E m) const { return EnumInRange(m) && m_bits.test(static_cast<std::size_t>(Ord(m))); }
    void Include(E m)
    {
        if (EnumInRange(m))
            m_bits.set(static_cast<std::size_t>(Ord(m)));
    }
    void Exclude(E m)
    {
        if (EnumInRange(m))
            m_bits.reset(static_cast<std::size_t>(Ord(m)));
    }
    void Clear() { m_bits.reset(); }
    bool IsEmpty() const { return m_bits.none(); }
    int Count() const { return static_cast<int>(m_bits.count()); }

    TLumSet operator+(const TLumSet &o) const { return TLumSet(m_bits | o.m_bits); }
    TLumSet operator*(const TLumSet &o) const { return TLumSet(m_bits & o.m_bits); }
    TLumSet operator-(const TLumSet &o) const { return TLumSet(m_bits & ~o.m_bits); }
    bool operator==(const TLumSet &o) const = default;

private:
    explicit TLumSet(std::bitset<TEnumInfo<E>::count> bits)
        : m_bits(bits)
    {
    }
    std::bitset<TEnumInfo<E>::count> m_bits;
};

} // namespace Lum
