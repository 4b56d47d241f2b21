/*
 * Checks how mail addresses are taken apart, held, listed, streamed and read from header lines.
 * The tests start with ParseEmailAddress on free text, go on to a single address and to
 * TLumEmailList with its rule of one entry per address, and end with ParseHeaderAddressList and
 * TLumHeaders on whole header values. The two readers differ: the free-text one takes a word in
 * parentheses as the name, while the header one drops it as a comment and turns to free text only
 * for elements that are no mailbox. Parsed addresses come out in lower case, which lets a list
 * match duplicates written in another case. Header results are reduced to name and address pairs
 * by Pairs and printed by Show, and one table is also compared with a Python script's output.
 */
#include "LumTestPython.h"
#include "LumTestTimeZone.h"
#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumHeaders.h"
#include "uLumMessageName.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// One row of the free-text table: input goes into ParseEmailAddress, name and address are what
// must come out.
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
    // Both outputs start with text that no row expects, so a parser that returns early without
    // clearing them fails the rows that expect an empty name or address.
    QString name = u"stale"_s, address = u"stale"_s;
    ParseEmailAddress(c.input, name, address);
    // QString compares null and empty as equal, so QString() in the table accepts either kind of
    // empty result.
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(address, c.address);
}

// The rows fix the order of the free-text rules. Parentheses before the address win over the words
// around them, so "(Support) John Smith" gives "Support", while parentheses after the address are
// ignored. Brackets are matched by depth: "Team ((Inner) Part) Name" gives "(Inner) Part", where
// stopping at the first closing one would give "(Inner". Text without an address becomes the name
// instead. Tests are named by index, such as case0, because the labels hold blanks and punctuation
// that GoogleTest does not accept in a test name.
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

// Validity is asked in two ways: IsValidEmailAddress takes a whole text with an optional name,
// while Valid looks at the address already stored in an object.
TEST(LumAddress, ValidityRejectsMissingAtAndThePlaceholder)
{
    const QString placeholder = QString::fromUtf16(PlaceholderEmailAddress);
    EXPECT_TRUE(IsValidEmailAddress(u"Ann <ann@example.com>"_s));
    EXPECT_FALSE(IsValidEmailAddress(u"Ann"_s));
    EXPECT_FALSE(IsValidEmailAddress(placeholder));
    // The placeholder has to be recognised after parsing too, not only when it is the whole text.
    EXPECT_FALSE(IsValidEmailAddress(u"Nobody <"_s + placeholder + u'>'));

    TLumEmailAddress a;
    // SetAddress trims the blanks around its text but keeps text without an @, so a stored address
    // is not necessarily a valid one.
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
    // The constructor runs the parser, so the forms below are built from the lower-case address
    // and not from the text as typed.
    const TLumEmailAddress named(u"Ann Lee <Ann@Mail.Example.com>"_s);
    EXPECT_EQ(named.EmailAddress(), u"Ann Lee <ann@mail.example.com>"_s);
    EXPECT_EQ(named.Domain(), u"mail.example.com"_s);
    EXPECT_EQ(named.EmailId(), u"ann"_s);
    EXPECT_EQ(named.NameOrAddress(), u"Ann Lee"_s);
    // The brackets that the HTML form adds itself are written as numeric entities (&#60;), whereas
    // a bracket that was part of the name or address becomes a named one (&lt;). Tests can
    // therefore tell the two apart.
    EXPECT_EQ(named.EmailAddressHtml(), u"Ann Lee &#60;ann@mail.example.com&#62;"_s);
    EXPECT_EQ(named.EmailAddressHtmlLink(),
              u"Ann Lee &#60;<a href=\"mailto:ann@mail.example.com\">ann@mail.example.com</a>&#62;"_s);

    // Without a name the forms fall back to the plain address, and the angle brackets disappear as
    // well, in text and in HTML.
    const TLumEmailAddress bare(u"bob@example.com"_s);
    EXPECT_EQ(bare.EmailAddress(), u"bob@example.com"_s);
    EXPECT_EQ(bare.NameOrAddress(), u"bob@example.com"_s);
    EXPECT_EQ(bare.EmailAddressHtmlLink(), u"<a href=\"mailto:bob@example.com\">bob@example.com</a>"_s);

    // The record type parses the same way: the quotes around the name are removed. After Clear,
    // GetNameOrAddress can only be empty if both the name and the address it falls back to were
    // emptied.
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
    // This must hold before the rest means anything: if the parser had already cut the markup out
    // of the address, the escaping checks below would pass without testing any escaping.
    ASSERT_EQ(hostile.Address(), u"a@\"><script>.example.com"_s);
    const QString link = hostile.EmailAddressHtmlLink();
    EXPECT_FALSE(link.contains(u"<script>"_s)) << link.toStdString();
    EXPECT_TRUE(link.contains(u"mailto:a@&quot;&gt;&lt;script&gt;.example.com\""_s))
        << "a quote must not close the href attribute: " << link.toStdString();

    // Names set from stores or streams do not pass the parser that cuts at "<".
    hostile.SetName(u"<img src=x onerror=alert(1)> & Co"_s);
    // The name's own brackets and ampersand are escaped, and the numeric entity after the blank is
    // the bracket the form adds in front of the address.
    EXPECT_TRUE(hostile.EmailAddressHtml().startsWith(u"&lt;img src=x onerror=alert(1)&gt; &amp; Co &#60;"_s))
        << hostile.EmailAddressHtml().toStdString();
    EXPECT_FALSE(hostile.EmailAddressHtmlLink().contains(u"<img"_s));
}

// The calls on the first object build on each other: each starts from the name and address the one
// before it left behind, so their order matters.
TEST(LumAddress, UpdatesKeepWhatTheRulesSay)
{
    TLumEmailAddress a(u"Ann <ann@old.example>"_s);
    // Only the part after the @ is exchanged; the local part and the name stay.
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
    // Add takes ownership through the unique_ptr and returns the index of the new entry, or -1
    // when the address is already in the list. In the next call DUP is parsed to dup, so it counts
    // as the same address and the name "First" stays.
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"First <dup@example.com>"_s)), 0);
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"Second <DUP@example.com>"_s)), -1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Name(), u"First"_s);

    // A duplicate is not always without effect: its name is used when the entry in the list has
    // none. The count stays at 2 after the second call, but the entry's name changes.
    list.AddEmailAddress(u"bare@example.com"_s);
    list.AddEmailAddress(u"Now Named <bare@example.com>"_s);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(1).Name(), u"Now Named"_s) << "an entry without a name takes the new one";

    list.AddNameAddressParts(u"Third"_s, u"third@example.com"_s);
    EXPECT_EQ(list.AddressComma(), u"dup@example.com, bare@example.com, third@example.com"_s);
    EXPECT_EQ(list.EmailAddressComma(),
              u"First <dup@example.com>, Now Named <bare@example.com>, Third <third@example.com>"_s);
    // Lines are joined with CR LF, and none follows the last entry.
    EXPECT_EQ(list.Text(),
              u"First <dup@example.com>\r\nNow Named <bare@example.com>\r\nThird <third@example.com>"_s);
    EXPECT_EQ(list.EmailAddressHtmlComma(),
              u"First &#60;dup@example.com&#62;, Now Named &#60;bare@example.com&#62;, "
              u"Third &#60;third@example.com&#62;"_s);
    EXPECT_EQ(list.FirstAddress(), u"dup@example.com"_s);
    EXPECT_EQ(list.FirstDomain(), u"example.com"_s);
    EXPECT_EQ(list.FirstNameOrAddress(), u"First"_s);
    // The pointer is to the entry inside the list, not to a copy, so changes made through it
    // change the list itself.
    EXPECT_EQ(list.FirstEmailAddress(), &list.Items(0));

    TLumEmailList copy;
    copy.Assign(list);
    // Adding the same entries once more must leave the copy as it was, because each address is
    // already there after Assign.
    copy.AddEmailList(list);
    EXPECT_EQ(copy.EmailAddressComma(), list.EmailAddressComma());

    list.Clear();
    EXPECT_EQ(list.AddressComma(), QString());
    EXPECT_EQ(list.FirstNameOrAddress(), QString());
    // An empty list gives a null pointer here, so callers have to test it before use, while the
    // text forms simply give empty strings.
    EXPECT_EQ(list.FirstEmailAddress(), nullptr);
}

// Entries changed through Items or FirstEmailAddress, replaced or copied in are what later
// additions are compared with, as if the list were searched from the start each time.
TEST(LumEmailList, DuplicatesAreFoundAfterEntriesChange)
{
    // Any lookup the list keeps for finding duplicates has to follow direct edits of its entries.
    // The returned indexes show it: an address that was edited away must be accepted again, and
    // one that was edited in must be refused.
    TLumEmailList list;
    list.AddEmailAddress(u"a@example.com"_s);
    list.AddEmailAddress(u"b@example.com"_s);
    list.Items(1).SetAddress(u"c@example.com"_s);
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"C <c@example.com>"_s)), -1);
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"B <b@example.com>"_s)), 2) << "b is gone";

    list.FirstEmailAddress()->UpdateDomain(u"example.org"_s);
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"a@example.org"_s)), -1);
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"a@example.com"_s)), 3);

    list.SetItems(3, std::make_unique<TLumEmailAddress>(u"d@example.com"_s));
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"a@example.com"_s)), 4);
    EXPECT_EQ(list.Add(std::make_unique<TLumEmailAddress>(u"D <d@example.com>"_s)), -1);
    EXPECT_EQ(list.Items(3).Name(), u"D"_s) << "the entry without a name took the new one";

    // An address made equal to an earlier one: the first entry holding it is the one kept.
    for (int i = 0; i < list.Count(); ++i)
        list.Items(i).SetName(QString());
    list.Items(4).SetAddress(u"c@example.com"_s);
    list.AddEmailAddress(u"First <c@example.com>"_s);
    EXPECT_EQ(list.Items(1).Name(), u"First"_s);
    EXPECT_EQ(list.Items(4).Name(), QString());

    TLumEmailList copy;
    copy.AddEmailAddress(u"z@example.com"_s);
    copy.Assign(list);
    EXPECT_EQ(copy.Add(std::make_unique<TLumEmailAddress>(u"z@example.com"_s)), 5);
    EXPECT_EQ(copy.Add(std::make_unique<TLumEmailAddress>(u"b@example.com"_s)), -1);
    copy.Clear();
    EXPECT_EQ(copy.Add(std::make_unique<TLumEmailAddress>(u"b@example.com"_s)), 0);
}

TEST(LumEmailList, LoadsFromCommaText)
{
    TLumEmailList list;
    // Elements are split at commas and trimmed, and the usual duplicate rule applies: the third
    // one equals the first once in lower case, so two entries remain.
    list.LoadFromEmailAddressComma(u"  a@example.com , B <b@example.com>,A@EXAMPLE.COM "_s);
    EXPECT_EQ(list.EmailAddressComma(), u"a@example.com, B <b@example.com>"_s);

    // Null or blank text leaves one entry with empty name and address, not an empty list. The
    // count of 1 also shows that loading throws away what the list held before.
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
    // These are the nearest invalid indexes on either side of a list with one entry, whose only
    // valid index is 0.
    for (const int index : {-1, 1}) {
        try {
            list.Items(index);
            // FAIL records the failure and returns from the test, so it does not end up in the
            // handler below.
            FAIL() << "no assertion for index " << index;
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Unit(), u"Classes\\uLumHeaders"_s);
        }
    }
    // SetItems replaces an existing entry and never extends the list; an index past the end fails
    // the same way as reading one.
    EXPECT_THROW(list.SetItems(3, std::make_unique<TLumEmailAddress>()), EAssertionFailed);
    list.SetItems(0, std::make_unique<TLumEmailAddress>(u"Z <z@example.com>"_s));
    EXPECT_EQ(list.EmailAddressComma(), u"Z <z@example.com>"_s);
}

TEST(LumEmailList, ItemsStreamIsPairsOfNameAndAddress)
{
    // The second entry has no name, so the expected bytes also cover an empty name. It is still
    // written, because the values are read back in pairs and leaving one out would shift all that
    // follow.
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
    // An empty list leaves out the Items property altogether, so only the begin and end marks of
    // the object remain.
    EXPECT_EQ(PersistentToBytes(TLumEmailList()), QByteArray::fromHex("0100"));

    TLumEmailList back;
    // The entry put in beforehand must be gone after reading, which shows that the stream replaces
    // the content and does not add to it.
    back.AddEmailAddress(u"stale@x.io"_s);
    PersistentFromBytes(expected, back);
    EXPECT_EQ(back.EmailAddressComma(), u"Ann <a@x.io>, b@x.io"_s);
}

// Stored pairs are not taken over as they stand: reading applies the parsing rules and the
// duplicate rule again, so what comes out can be shorter than what was written.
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
    // The reader must have used up the end mark as well, or whatever follows the list in a larger
    // stream would be read from the wrong position.
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(list.EmailAddressComma(), u"North <n@x.io>, same@x.io, Last <l@x.io>"_s);
}

// ---- Address lists in header values

namespace {

using TPairs = std::vector<std::pair<QString, QString>>;

// One header value with the mailboxes expected from it, in order.
struct THeaderCase
{
    const char *label;
    QString value;
    TPairs mailboxes;
    // When set, it gives the reason why Python's answer is not compared for this row; our own
    // result is still checked. Left null, both readers have to give the same mailboxes.
    const char *pythonStrays = nullptr;
};

std::string Show(const TPairs &pairs)
{
    std::string out;
    for (const auto &[name, address] : pairs)
        out += "[" + name.toStdString() + "|" + address.toStdString() + "] ";
    return out;
}

// Turns parser records into plain pairs, so that they can be compared with the tables by ==; the
// overload below does the same for a list, keeping its order.
TPairs Pairs(const std::vector<TLumEmailAddressRecord> &records)
{
    TPairs out;
    for (const TLumEmailAddressRecord &r : records)
        out.emplace_back(r.Name, r.Address);
    return out;
}

TPairs Pairs(const TLumEmailList &list)
{
    TPairs out;
    for (int i = 0; i < list.Count(); ++i)
        out.emplace_back(list.Items(i).Name(), list.Items(i).Address());
    return out;
}

} // namespace

// Header values as mailing-list traffic writes them (LKML, gmane, Arch, Debian, Google Groups,
// and RFC 5322's own examples), read as RFC 5322 section 3.4 reads them and checked against
// Python's email.headerregistry. Addresses are kept in lower case.
TEST(LumHeaderAddressList, ReadsMailingListLinesAsTheRfcAndPythonDo)
{
    const THeaderCase cases[] = {
        {"quoted name holding @", u"\"netdev@vger.kernel.org\" <netdev@vger.kernel.org>"_s,
         {{u"netdev@vger.kernel.org"_s, u"netdev@vger.kernel.org"_s}}},
        {"quoted name holding parentheses",
         u"\"Discussion about the Arch User Repository (AUR)\" <aur-general@archlinux.org>"_s,
         {{u"Discussion about the Arch User Repository (AUR)"_s, u"aur-general@archlinux.org"_s}}},
        {"local part holding /", u"mcao-r/jw6+x@public.gmane.org"_s, {{QString(), u"mcao-r/jw6+x@public.gmane.org"_s}}},
        {"escaped quotes in a quoted name", u"\"Escaped \\\"quote\\\" name\" <e@example.com>"_s,
         {{u"Escaped \"quote\" name"_s, u"e@example.com"_s}}},
        {"a name that looks like another sender", u"\"john@example.com\" <other@example.org>"_s,
         {{u"john@example.com"_s, u"other@example.org"_s}}},
        {"group without members", u"unlisted-recipients:;"_s, {}},
        {"group without members and a comment", u"unlisted-recipients:; (no To-header on input)"_s, {},
         "Python 3.11 raises on a group followed by a comment"},
        {"undisclosed recipients with a blank", u"undisclosed-recipients: ;"_s, {}},
        {"group with members, then a mailbox",
         u"A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;, Mary Smith <mary@x.test>"_s,
         {{u"Ed Jones"_s, u"c@a.test"_s},
          {QString(), u"joe@where.test"_s},
          {u"John"_s, u"jdoe@one.test"_s},
          {u"Mary Smith"_s, u"mary@x.test"_s}}},
        {"kernel list Cc line",
         u"Linus Torvalds <torvalds@linux-foundation.org>, \"Rafael J. Wysocki\" <rjw@rjwysocki.net>,\r\n"
         u"\tlinux-kernel@vger.kernel.org"_s,
         {{u"Linus Torvalds"_s, u"torvalds@linux-foundation.org"_s},
          {u"Rafael J. Wysocki"_s, u"rjw@rjwysocki.net"_s},
          {QString(), u"linux-kernel@vger.kernel.org"_s}}},
        {"obsolete period in an unquoted name", u"Rafael J. Wysocki <rjw@rjwysocki.net>"_s,
         {{u"Rafael J. Wysocki"_s, u"rjw@rjwysocki.net"_s}}},
        {"comments everywhere (RFC 5322 A.5)", u"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>"_s,
         {{u"Pete"_s, u"pete@silly.test"_s}}},
        {"a comment in the name", u"John (Support) Smith <j@x.org>"_s, {{u"John Smith"_s, u"j@x.org"_s}}},
        {"old style name in a comment after the address", u"torvalds@osdl.org (Linus Torvalds)"_s,
         {{QString(), u"torvalds@osdl.org"_s}}},
        {"commas and semicolons in quoted names",
         u"\"Smith, John\" <John.Smith@Example.com>, \"Doe; Jane\" <jane@example.org>"_s,
         {{u"Smith, John"_s, u"john.smith@example.com"_s}, {u"Doe; Jane"_s, u"jane@example.org"_s}}},
        {"Google Groups sender", u"\"'Jane Roe' via Group\" <group@googlegroups.com>"_s,
         {{u"'Jane Roe' via Group"_s, u"group@googlegroups.com"_s}}},
        {"encoded-word name", u"=?UTF-8?Q?Ren=C3=A9_Dupont?= <rene@example.fr>"_s,
         {{u"Ren\u00e9 Dupont"_s, u"rene@example.fr"_s}}},
        {"encoded-word holding a comma", u"=?UTF-8?Q?M=C3=BCller,_Hans?= <h@example.de>"_s,
         {{u"M\u00fcller, Hans"_s, u"h@example.de"_s}}},
        {"encoded-word inside quotes", u"\"=?UTF-8?Q?Ren=C3=A9?=\" <rene@example.fr>"_s,
         {{u"Ren\u00e9"_s, u"rene@example.fr"_s}}},
        {"obsolete route", u"<@route1.example,@route2.example:user@example.com>"_s,
         {{QString(), u"user@example.com"_s}}},
        {"empty list element", u"Mary Smith <mary@x.test>,, jdoe@example.org"_s,
         {{u"Mary Smith"_s, u"mary@x.test"_s}, {QString(), u"jdoe@example.org"_s}}},
        {"quoted local part", u"\"john doe\"@example.com"_s, {{QString(), u"\"john doe\"@example.com"_s}}},
        {"domain literal", u"joe@[192.0.2.1]"_s, {{QString(), u"joe@[192.0.2.1]"_s}}},
        {"dots a carrier allows", u"docomo..x.@docomo.ne.jp"_s, {{QString(), u"docomo..x.@docomo.ne.jp"_s}}},
        {"missing closing bracket", u"Name <a@x.org"_s, {{u"Name"_s, u"a@x.org"_s}}},
    };

    // All values go to Python in one run, so the interpreter is started once and not once per row.
    QJsonArray values;
    for (const THeaderCase &c : cases)
        values.append(c.value);
    // The script unfolds each value by removing CR LF and puts addresses in lower case as our
    // parser does. A value that raises gives null in its place, so one failure neither stops the
    // others nor shifts their positions.
    const QJsonValue python = LumTest::RunPythonPeer(uR"(import sys, json
from email.headerregistry import HeaderRegistry
registry = HeaderRegistry()
out = []
for value in json.load(open(sys.argv[1]))[0]:
    try:
        addresses = registry('To', value.replace('\r\n', '')).addresses
    except Exception:
        out.append(None)
        continue
    out.append([[a.display_name, a.addr_spec.lower()] for a in addresses])
print(json.dumps(out))
)"_s,
                                                     values);
    ASSERT_TRUE(python.isArray());
    // Answers are matched to rows by index alone, so the loop below needs exactly one answer per
    // value.
    ASSERT_EQ(python.toArray().size(), values.size());

    for (qsizetype i = 0; i < values.size(); ++i) {
        const THeaderCase &c = cases[i];
        const TPairs ours = Pairs(ParseHeaderAddressList(c.value));
        EXPECT_EQ(ours, c.mailboxes) << c.label << ": " << Show(ours);
        if (!c.pythonStrays) {
            TPairs theirs;
            for (const QJsonValue &pair : python.toArray()[i].toArray())
                theirs.emplace_back(pair.toArray()[0].toString(), pair.toArray()[1].toString());
            EXPECT_EQ(theirs, c.mailboxes) << c.label << ": Python reads " << Show(theirs);
        }

        // The same through the header decoder: To and CC take every mailbox, From the first.
        TLumHeaders h;
        // The same value is placed under three header names in one block. Where it is folded, its
        // CR LF and tab make a continuation line, so unfolding is tested too.
        h.LoadHeadersFromString(u"From: "_s + c.value + u"\r\nTo: "_s + c.value + u"\r\nCC: "_s + c.value);
        EXPECT_EQ(Pairs(h.ToList), c.mailboxes) << c.label;
        EXPECT_EQ(Pairs(h.CCList), c.mailboxes) << c.label;
        // When the value holds no mailbox, From is expected to have an empty name and address.
        const TPairs from = c.mailboxes.empty() ? TPairs{{QString(), QString()}} : TPairs{c.mailboxes.front()};
        EXPECT_EQ((TPairs{{h.From.Name(), h.From.Address()}}), from) << c.label;
    }
}

// These values do not follow the mailbox grammar, so the expectations are our own and Python is
// not asked.
TEST(LumHeaderAddressList, ElementsThatAreNoMailboxAreReadAsFreeText)
{
    struct TCase
    {
        const char *label;
        QString value;
        TPairs mailboxes;
    };
    const TCase cases[] = {
        {"name and address without brackets", u"John Smith john@x.org"_s, {{u"John Smith"_s, u"john@x.org"_s}}},
        {"semicolons as separators", u"a@x.org; b@y.org, c@z.org"_s,
         {{QString(), u"a@x.org"_s}, {QString(), u"c@z.org"_s}}},
        {"a name equal to its unquoted address", u"a@b.com <a@b.com>"_s, {{QString(), u"a@b.com"_s}}},
        {"no address at all", u"Undisclosed Recipients"_s, {{u"Undisclosed Recipients"_s, QString()}}},
        {"empty brackets", u"<>"_s, {{QString(), QString()}}},
        {"blank value", u"   "_s, {}},
    };
    for (const TCase &c : cases) {
        const TPairs ours = Pairs(ParseHeaderAddressList(c.value));
        EXPECT_EQ(ours, c.mailboxes) << c.label << ": " << Show(ours);
    }
}

// Display names the encoder writes in quotes (with escapes) or as encoded-words come back the
// same from our own reader, and Return-Path's null sender stays empty.
TEST(LumHeaderAddressList, OurOwnHeadersReadBackTheSame)
{
    // Fixes the local time zone offset at zero while the test runs, so the encoded date does not
    // depend on the machine.
    LumTest::TScopedTimeZoneBias zone(0);
    TLumHeaders h;
    // Address and name are set directly and not parsed from text, since parsing would already take
    // the quotes and parentheses out of the name.
    h.From.SetAddress(u"sender@example.com"_s);
    h.From.SetName(u"\"john@example.com\" (via list)"_s);
    // Each name holds characters that mean something in an address list: quotes, backslash, comma,
    // semicolon, colon, parentheses or @. Left unquoted, they would split the element or be read
    // as a comment, group or address.
    const QString names[] = {u"Escaped \"quote\" name"_s, u"Back\\slash"_s, u"Smith, John; Jr."_s,
                             u"Arch User Repository (AUR)"_s, u"netdev@vger.kernel.org"_s,
                             u"M\u00fcller, \"Hans\" (AUR)"_s, u"group: member;"_s};
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
        auto a = std::make_unique<TLumEmailAddress>();
        // The index makes each address different; with equal addresses the list would refuse all
        // but the first.
        a->SetAddress(u"person%1@example.com"_s.arg(i));
        a->SetName(names[i]);
        h.ToList.Add(std::move(a));
    }
    h.CCList.Assign(h.ToList);
    h.SubmitDate.GmtDate = QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC));
    h.EncodeHeaders(false);

    TLumHeaders back;
    // Only the encoded lines are handed over, so whatever the second object knows must have been
    // read back from the text.
    back.Lines = h.Lines;
    back.DecodeHeaders();
    EXPECT_EQ(Pairs(back.ToList), Pairs(h.ToList)) << h.Lines.join(u'\n').toStdString();
    EXPECT_EQ(Pairs(back.CCList), Pairs(h.CCList));
    EXPECT_EQ(back.From.Name(), h.From.Name());
    EXPECT_EQ(back.From.Address(), u"sender@example.com"_s);
    EXPECT_EQ(back.UniqueId(), h.UniqueId()) << "the display name never stands in for the sender";

    // Loading again into the same object must replace the sender decoded before. The quoted name
    // looks like an address, yet the one in angle brackets is the sender.
    back.LoadHeadersFromString(u"Return-Path: <>\r\nFrom: \"a@evil.example\" <Real@Example.org>"_s);
    EXPECT_EQ(back.ReturnPath.Address(), QString());
    EXPECT_EQ(back.From.Address(), u"real@example.org"_s);
}

namespace {

// A raw header block with the To mailboxes and the From name and address expected from it.
struct THeaderBlockCase
{
    const char *label;
    QByteArray block;
    TPairs to;
    std::pair<QString, QString> from;
};

// Takes the length from the array type and leaves out the terminating zero, so a block with a zero
// byte in the middle is kept whole. The usual conversion from a C string would stop at that byte.
template<std::size_t N> QByteArray Bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

class LumHeaderBlock : public ::testing::TestWithParam<THeaderBlockCase>
{
};

} // namespace

// Header blocks of mail as message files carry it (8-bit text), with control characters and
// stray bytes inside address lists: every one is read to its end, and the mailboxes around the
// damage are kept. DEL is read inside an atom, as Python's reader reads it.
TEST_P(LumHeaderBlock, AddressListsWithStrayBytesAreReadToTheirEnd)
{
    const THeaderBlockCase &c = GetParam();
    TLumHeaders h;
    h.LoadHeadersFromString(FromAnsi(c.block));
    EXPECT_EQ(Pairs(h.ToList), c.to) << Show(Pairs(h.ToList));
    EXPECT_EQ(h.From.Name(), c.from.first);
    EXPECT_EQ(h.From.Address(), c.from.second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LumHeaderBlock,
    ::testing::Values(
        THeaderBlockCase{"DelInAnAddressAfterAnEmptyElement",
                         Bytes("To: john@example.com, , jane@example.com\r\n"
                               "From: john@example.com, , ja\x7f"
                               "e@example.com\r\n\r\n"),
                         {{QString(), u"john@example.com"_s}, {QString(), u"jane@example.com"_s}},
                         {QString(), u"john@example.com"_s}},
        THeaderBlockCase{
            "StrayBytesAndNulInAGroup",
            Bytes("To: :a\xed\x66\x16\xafmitK <mary@x.\xaa\x65\xe5t>\x9e j\x81o\x00\x1e\x14y}\x8c"
                  "l\x15"
                  "1org, jdoe@x.org\r\n\r\n"),
            {{u"a\u00edf\x16\u00afmitK"_s, QString()}, {QString(), u"jdoe@x.org"_s}},
            {}},
        THeaderBlockCase{"DelInsideAddressesAndNames",
                         Bytes("To: ja\x7f"
                               "e@example.com, Ja\x7fne <jane@example.com>, \x7f <del@example.com>\r\n"
                               "From: \x7f\r\n\r\n"),
                         {{QString(),
                           u"ja\x7f"
                           "e@example.com"_s},
                          {u"Ja\x7fne"_s, u"jane@example.com"_s},
                          {u"\x7f"_s, u"del@example.com"_s}},
                         {u"\x7f"_s, QString()}}),
    [](const auto &info) { return std::string(info.param.label); });
