#include "uLumErrors.h"
#include "uLumHeaders.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

struct TParseCase
{
    const char *label;
    QString input;
    QString name;
    QString address;
};

class LumAddressParse : public ::testing::TestWithParam<TParseCase>
{
};

} // namespace

TEST_P(LumAddressParse, SplitsNameAndLowerCaseAddress)
{
    const TParseCase &c = GetParam();
    QString name = u"stale"_s, address = u"stale"_s;
    ParseEmailAddress(c.input, name, address);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(address, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LumAddressParse,
    ::testing::Values(
        TParseCase{"name and mixed-case address", u"John Smith <John.Smith@Example.COM>"_s, u"John Smith"_s,
                   u"john.smith@example.com"_s},
        TParseCase{"quoted name loses its semicolon", u"\"Doe; Jane\" <jane@example.org>"_s, u"Doe Jane"_s,
                   u"jane@example.org"_s},
        TParseCase{"bare address", u"bare@example.com"_s, QString(), u"bare@example.com"_s},
        TParseCase{"angle brackets alone", u"<only@example.com>"_s, QString(), u"only@example.com"_s},
        TParseCase{"name in parentheses after the address is not a name", u"bare@example.com (Bare Person)"_s,
                   QString(), u"bare@example.com"_s},
        TParseCase{"leading word in parentheses wins", u"(Support) John Smith <help@example.com>"_s,
                   u"Support"_s, u"help@example.com"_s},
        TParseCase{"nested parentheses are counted", u"Team ((Inner) Part) Name <n@example.org>"_s,
                   u"(Inner) Part"_s, u"n@example.org"_s},
        TParseCase{"empty parentheses give no name", u"() <e@example.org>"_s, QString(), u"e@example.org"_s},
        TParseCase{"last label longer than four letters", u"Curator <user@example.museum>"_s, u"Curator"_s,
                   u"user@example.museum"_s},
        TParseCase{"domain outside ASCII through the loose pattern",
                   u"M\u00fcller <mueller@b\u00fccher.de>"_s, u"M\u00fcller"_s, u"mueller@b\u00fccher.de"_s},
        TParseCase{"no address: the text cut at < without : and ;", u"  No Address: here; <nothing>"_s,
                   u"No Address here"_s, QString()},
        TParseCase{"controls around the text are trimmed", u"\t\x01 John <j@example.com>\r\n"_s, u"John"_s,
                   u"j@example.com"_s},
        TParseCase{"a name equal to the address is dropped", u"a@example.com <a@example.com>"_s, QString(),
                   u"a@example.com"_s},
        TParseCase{"empty text", QString(), QString(), QString()}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(LumAddress, ValidityRejectsMissingAtAndThePlaceholder)
{
    const QString placeholder = QString::fromUtf16(PlaceholderEmailAddress);
    EXPECT_TRUE(IsValidEmailAddress(u"Ann <ann@example.com>"_s));
    EXPECT_FALSE(IsValidEmailAddress(u"Ann"_s));
    EXPECT_FALSE(IsValidEmailAddress(placeholder));
    EXPECT_FALSE(IsValidEmailAddress(u"Nobody <"_s + placeholder + u'>'));

    TLumEmailAddress a;
    a.SetAddress(u"  no-at-sign  "_s);
    EXPECT_EQ(a.Address(), u"no-at-sign"_s);
    EXPECT_FALSE(a.Valid());
    a.SetAddress(placeholder);
    EXPECT_FALSE(a.Valid());
    a.SetAddress(u"x@y"_s);
    EXPECT_TRUE(a.Valid()) << "Valid does not parse, it only looks for @";
}

TEST(LumAddress, TextFormsOfOneAddress)
{
    const TLumEmailAddress named(u"Ann Lee <Ann@Mail.Example.com>"_s);
    EXPECT_EQ(named.EmailAddress(), u"Ann Lee <ann@mail.example.com>"_s);
    EXPECT_EQ(named.Domain(), u"mail.example.com"_s);
    EXPECT_EQ(named.EmailId(), u"ann"_s);
    EXPECT_EQ(named.NameOrAddress(), u"Ann Lee"_s);
    EXPECT_EQ(named.EmailAddressHtml(), u"Ann Lee &#60;ann@mail.example.com&#62;"_s);
    EXPECT_EQ(named.EmailAddressHtmlLink(),
              u"Ann Lee &#60;<a href=\"mailto:ann@mail.example.com\">ann@mail.example.com</a>&#62;"_s);

    const TLumEmailAddress bare(u"bob@example.com"_s);
    EXPECT_EQ(bare.EmailAddress(), u"bob@example.com"_s);
    EXPECT_EQ(bare.NameOrAddress(), u"bob@example.com"_s);
    EXPECT_EQ(bare.EmailAddressHtmlLink(), u"<a href=\"mailto:bob@example.com\">bob@example.com</a>"_s);

    TLumEmailAddressRecord record(u"\"Ann\" <ann@example.com>"_s);
    EXPECT_EQ(record.GetEmailAddress(), u"Ann <ann@example.com>"_s);
    EXPECT_EQ(record.GetDomain(), u"example.com"_s);
    record.Clear();
    EXPECT_EQ(record.GetNameOrAddress(), QString());
}

TEST(LumAddress, HtmlFormsEscapeWhatCameFromTheMessage)
{
    // The loose pattern takes everything up to the last dot, quotes and brackets included.
    TLumEmailAddress hostile(u"Boss <a@\"><script>.example.com>"_s);
    ASSERT_EQ(hostile.Address(), u"a@\"><script>.example.com"_s);
    const QString link = hostile.EmailAddressHtmlLink();
    EXPECT_FALSE(link.contains(u"<script>"_s)) << link.toStdString();
    EXPECT_TRUE(link.contains(u"mailto:a@&quot;&gt;&lt;script&gt;.example.com\""_s))
        << "a quote must not close the href attribute: " << link.toStdString();

    // Names set from stores or streams do not pass the parser that cuts at "<".
    hostile.SetName(u"<img src=x onerror=alert(1)> & Co"_s);
    EXPECT_TRUE(hostile.EmailAddressHtml().startsWith(u"&lt;img src=x onerror=alert(1)&gt; &amp; Co &#60;"_s))
        << hostile.EmailAddressHtml().toStdString();
    EXPECT_FALSE(hostile.EmailAddressHtmlLink().contains(u"<img"_s));
}

TEST(LumAddress, UpdatesKeepWhatTheRulesSay)
{
    TLumEmailAddress a(u"Ann <ann@old.example>"_s);
    a.UpdateDomain(u"new.example"_s);
    EXPECT_EQ(a.EmailAddress(), u"Ann <ann@new.example>"_s);

    TLumEmailAddress local;
    local.SetAddress(u"postmaster"_s);
    local.UpdateDomain(u"example.org"_s);
    EXPECT_EQ(local.Address(), u"postmaster@example.org"_s);

    a.UpdateEmailAddress(u"other@example.com"_s);
    EXPECT_EQ(a.EmailAddress(), u"Ann <other@example.com>"_s) << "an empty parsed name keeps the old one";
    a.UpdateEmailAddress(u"Bea <bea@example.com>"_s);
    EXPECT_EQ(a.EmailAddress(), u"Bea <bea@example.com>"_s);
    a.UpdateEmailAddress(u"no address here"_s);
    EXPECT_EQ(a.Address(), QString()) << "the address is taken even when empty";
    EXPECT_EQ(a.Name(), u"no address here"_s);
}

TEST(LumEmailList, KeepsOneEntryPerAddress)
{
    TLumEmailList list;
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"First <dup@example.com>"_s)), 0);
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"Second <DUP@example.com>"_s)), -1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Name(), u"First"_s);

    list.AddEmailAddress(u"bare@example.com"_s);
    list.AddEmailAddress(u"Now Named <bare@example.com>"_s);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(1).Name(), u"Now Named"_s) << "an entry without a name takes the new one";

    list.AddNameAddressParts(u"Third"_s, u"third@example.com"_s);
    EXPECT_EQ(list.AddressComma(), u"dup@example.com, bare@example.com, third@example.com"_s);
    EXPECT_EQ(list.EmailAddressComma(),
              u"First <dup@example.com>, Now Named <bare@example.com>, Third <third@example.com>"_s);
    EXPECT_EQ(list.Text(),
              u"First <dup@example.com>\r\nNow Named <bare@example.com>\r\nThird <third@example.com>"_s);
    EXPECT_EQ(list.EmailAddressHtmlComma(),
              u"First &#60;dup@example.com&#62;, Now Named &#60;bare@example.com&#62;, "
              u"Third &#60;third@example.com&#62;"_s);
    EXPECT_EQ(list.FirstAddress(), u"dup@example.com"_s);
    EXPECT_EQ(list.FirstDomain(), u"example.com"_s);
    EXPECT_EQ(list.FirstNameOrAddress(), u"First"_s);
    EXPECT_EQ(list.FirstEmailAddress(), &list.Items(0));

    TLumEmailList copy;
    copy.Assign(list);
    copy.AddEmailList(list);
    EXPECT_EQ(copy.EmailAddressComma(), list.EmailAddressComma());

    list.Clear();
    EXPECT_EQ(list.AddressComma(), QString());
    EXPECT_EQ(list.FirstNameOrAddress(), QString());
    EXPECT_EQ(list.FirstEmailAddress(), nullptr);
}

TEST(LumEmailList, LoadsFromCommaText)
{
    TLumEmailList list;
    list.LoadFromEmailAddressComma(u"  a@example.com , B <b@example.com>,A@EXAMPLE.COM "_s);
    EXPECT_EQ(list.EmailAddressComma(), u"a@example.com, B <b@example.com>"_s);

    for (const QString &blank : {QString(), u"   "_s}) {
        list.LoadFromEmailAddressComma(blank);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items(0).Address(), QString());
        EXPECT_EQ(list.Items(0).Name(), QString());
    }
}

TEST(LumEmailList, IndexOutsideTheListFailsTheAssertion)
{
    TLumEmailList list;
    list.AddEmailAddress(u"a@example.com"_s);
    for (const int index : {-1, 1}) {
        try {
            list.Items(index);
            FAIL() << "no assertion for index " << index;
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Unit(), u"Classes\\uLumHeaders"_s);
        }
    }
    EXPECT_THROW(list.SetItems(3, std::make_unique<TLumEmailAddress>()), EAssertionFailed);
    list.SetItems(0, std::make_unique<TLumEmailAddress>(u"Z <z@example.com>"_s));
    EXPECT_EQ(list.EmailAddressComma(), u"Z <z@example.com>"_s);
}

TEST(LumEmailList, ItemsStreamIsPairsOfNameAndAddress)
{
    TLumEmailList list;
    list.AddEmailAddress(u"Ann <a@x.io>"_s);
    list.AddEmailAddress(u"b@x.io"_s);
    // list-begin, "Items", value list (name, address per entry), end of value, end of properties.
    const QByteArray expected = QByteArray::fromHex("01"
                                                    "054974656d73"
                                                    "01"
                                                    "0603416e6e"
                                                    "0606614078"
                                                    "2e696f"
                                                    "0600"
                                                    "0606624078"
                                                    "2e696f"
                                                    "00"
                                                    "00");
    EXPECT_EQ(PersistentToBytes(list), expected);
    EXPECT_EQ(PersistentToBytes(TLumEmailList()), QByteArray::fromHex("0100"));

    TLumEmailList back;
    back.AddEmailAddress(u"stale@x.io"_s);
    PersistentFromBytes(expected, back);
    EXPECT_EQ(back.EmailAddressComma(), u"Ann <a@x.io>, b@x.io"_s);
}

TEST(LumEmailList, ReadingItemsParsesEveryEntryAgain)
{
    QByteArray bytes;
    TLumWriter w(bytes);
    w.WriteListBegin();
    for (const auto &[name, address] :
         {std::pair{u"Sales (North) Team"_s, u"n@x.io"_s}, std::pair{u"same@x.io"_s, u"same@x.io"_s},
          std::pair{u"Again"_s, u"N@X.IO"_s}, std::pair{u"Last"_s, u"l@x.io"_s}}) {
        w.WriteString(name);
        w.WriteString(address);
    }
    w.WriteListEnd();

    TLumEmailList list;
    TLumReader r(bytes);
    list.ReadItems(r);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(list.EmailAddressComma(), u"North <n@x.io>, same@x.io, Last <l@x.io>"_s);
}
