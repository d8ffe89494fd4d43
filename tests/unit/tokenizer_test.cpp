// Unit tests of the tokenizer and the keyword lookup: token kinds and ids,
// number syntax, literals, names, the unary "&" rule, putback, the order of
// the lookup (table, user-defined, extender, host functions), and that no
// byte value or line length makes it crash or loop.
#include <gtest/gtest.h>

#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/udf.h"
#include "engine/variables.h"
#include "expr_support.h"
#include "test_context.h"

#include <string>
#include <vector>

namespace {

// A copy of one token, needed because the context holds just the current one and the next read
// overwrites it. The id is -1 for a token that is no keyword. The answer is what get_token
// returned, which tells a unary "&" (1) from a binary one (0).
struct Tok {
    int kind;
    int id;
    std::string text;
    int answer;
};

// All tokens of a line up to the end of statement, or up to an error.
std::vector<Tok> Tokens(ScriptContext* ctx, const char* text, int* error = nullptr) {
    // Static, so that a read position left in the context still points at live memory after the
    // return. Each call overwrites the line of the call before, and text beyond 4199 characters is
    // cut off.
    static char line[4200];
    lstrcpynA(line, text, sizeof line);
    ctx->err.error = 0;
    TokenizerStart(ctx, line);
    std::vector<Tok> out;
    // A line has at most 4199 characters, so 5000 rounds are enough for one token per character,
    // and a tokenizer that stops moving forward cannot hang the test.
    for (int guard = 0; guard < 5000; ++guard) {
        int a = get_token(ctx);
        // Tested before the token is stored, so the list ends with the last good token and the one
        // that raised the error is left out.
        if (HasError(ctx) || ctx->token.kind == TK_END) break;
        out.push_back({ctx->token.kind, ctx->token.kind == TK_KEYWORD ? ctx->token.id : -1, ctx->token.text, a});
    }
    if (error) *error = ctx->err.error;
    return out;
}

int FirstId(ScriptContext* ctx, const char* text) {
    std::vector<Tok> t = Tokens(ctx, text);
    // -2 means that no token was read, which keeps it apart from the -1 of a token that is no
    // keyword.
    return t.empty() ? -2 : t[0].id;
}

}  // namespace

TEST(Tokenizer, KindsAndTexts) {
    TestContext tc;
    int e = 0;
    std::vector<Tok> t = Tokens(tc.get(), "Abc = 12 + 1.5 : \"x\" ; comment", &e);
    EXPECT_EQ(e, 0);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].kind, TK_VARIABLE);
    EXPECT_EQ(t[0].text, "abc");  // names are lower-cased
    EXPECT_EQ(t[1].id, KW_ASSIGN);
    EXPECT_EQ(t[2].kind, TK_INTEGER);
    EXPECT_EQ(t[3].id, KW_PLUS);
    EXPECT_EQ(t[4].kind, TK_FLOAT);
    EXPECT_EQ(t[4].text, "1.5");
    EXPECT_EQ(t[5].id, KW_CONCAT);
    EXPECT_EQ(t[6].kind, TK_STRING);
    // A ";" right after a literal starts the comment.
    t = Tokens(tc.get(), "\"x\"; y");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, TK_STRING);
}

// A number may have one point and one exponent: a second point raises 3338, a second exponent
// 3339. Digits may be missing on one side of the point but not on both, and an exponent needs
// digits of its own; otherwise the error is 3054.
TEST(Tokenizer, NumberSyntax) {
    TestContext tc;
    struct Case {
        const char* text;
        int kind;    // of the first token, or -1
        int error;
    } cases[] = {
        {"123", TK_INTEGER, 0}, {".5", TK_FLOAT, 0},    {"5.", TK_FLOAT, 0},      {"1e5", TK_FLOAT, 0},
        {"1E-5", TK_FLOAT, 0},  {"1e+5", TK_FLOAT, 0},  {"1.5e3", TK_FLOAT, 0},   {"1.5.2", -1, 3338},
        {"1e5e2", -1, 3339},    {"1e+", -1, 3054},      {"1e", -1, 3054},         {".", -1, 3054},
        {"..5", -1, 3054},      {"1e5.3", -1, 3054},    {"1..2", -1, 3338},
    };
    for (const Case& c : cases) {
        int e = 0;
        std::vector<Tok> t = Tokens(tc.get(), c.text, &e);
        EXPECT_EQ(e, c.error) << c.text;
        if (c.kind >= 0) {
            ASSERT_EQ(t.size(), 1u) << c.text;
            EXPECT_EQ(t[0].kind, c.kind) << c.text;
            EXPECT_EQ(t[0].text, c.text);
        }
    }
    // A sign belongs to the number only right after the exponent letter.
    std::vector<Tok> t = Tokens(tc.get(), "1-2");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].id, KW_MINUS);
}

// A doubled delimiter stands for one in double and single quotes, but between backquotes both
// stay. The other kinds of quote are plain text, and an unclosed literal still gives its content
// up to the end of the line.
TEST(Tokenizer, StringLiterals) {
    TestContext tc;
    struct Case {
        const char* text;
        const char* content;
    } cases[] = {
        {"\"a\"\"b\"", "a\"b"},   {"'a\"b'", "a\"b"},  {"`it''s`", "it''s"},
        {"'it''s'", "it's"},      {"\"open", "open"},  {"\"\"", ""},
    };
    for (const Case& c : cases) {
        std::vector<Tok> t = Tokens(tc.get(), c.text);
        ASSERT_EQ(t.size(), 1u) << c.text;
        EXPECT_EQ(t[0].kind, TK_STRING);
        EXPECT_EQ(t[0].text, c.content) << c.text;
    }
}

TEST(Tokenizer, UnaryAmpersandAndNewVariables) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    // After "=": unary, and the name read next is made as the integer -1.
    std::vector<Tok> t = Tokens(ctx, "x = &fresh");
    // The tokens are x, "=", "&" and fresh, so index 2 is the ampersand.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[2].answer, 1);
    Evaluator ev(tc);
    EXPECT_EQ(ev.Var("fresh"), "i:-1");
    // After a variable, ")", "]" or an @constant: binary.
    const char* binary[] = {"x = a & b", "x = (a) & b", "x = a] & b", "x = @true & b"};
    for (const char* s : binary) {
        t = Tokens(ctx, s);
        // The "&" is searched for by id because its index changes with the line: 3 in "x = a & b"
        // but 5 once "a" stands in parentheses.
        for (const Tok& k : t) {
            if (k.id == KW_BITAND) {
                EXPECT_EQ(k.answer, 0) << s;
            }
        }
    }
    // A name met without "&" is declared without a value.
    Tokens(ctx, "plain");
    EXPECT_EQ(ev.VarType("plain"), uint32_t(VT_Q_DECLARED));
}

// Thirty characters are the longest name accepted; one more raises 3055.
TEST(Tokenizer, NameLengths) {
    TestContext tc;
    int e = 0;
    std::string n30(30, 'a'), n31(31, 'b');
    Tokens(tc.get(), n30.c_str(), &e);
    EXPECT_EQ(e, 0);
    Tokens(tc.get(), n31.c_str(), &e);
    EXPECT_EQ(e, 3055);
}

TEST(Tokenizer, OperatorsLongestMatch) {
    TestContext tc;
    std::vector<Tok> t = Tokens(tc.get(), "<<=");
    // One token is expected, not "<<" followed by "=". A blank between them is enough to split the
    // operator, as the next line shows.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].id, KW_SHL_ASSIGN);
    t = Tokens(tc.get(), "<< =");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].id, KW_SHL);
    EXPECT_EQ(t[1].id, KW_ASSIGN);
    EXPECT_EQ(FirstId(tc.get(), "**"), KW_POWER);
    EXPECT_EQ(FirstId(tc.get(), "=="), KW_EQ);
    EXPECT_EQ(FirstId(tc.get(), "?MakePointer(x)"), KW_Q_MAKEPOINTER);
    t = Tokens(tc.get(), "a mod= 3");
    EXPECT_EQ(t[1].id, KW_MOD_ASSIGN);
    EXPECT_EQ(t[1].text, "mod=");
    t = Tokens(tc.get(), "a MOD 3");
    EXPECT_EQ(t[1].id, KW_MOD);
}

TEST(Tokenizer, WordsAndMemberChains) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    EXPECT_EQ(FirstId(ctx, "StrLen"), KW_STRLEN);
    EXPECT_EQ(FirstId(ctx, "STRLEN"), KW_STRLEN);
    EXPECT_EQ(FirstId(ctx, "strlenwild"), KW_STRLENWILD);
    std::vector<Tok> t = Tokens(ctx, "Obj.Name.Sub(1)");
    // Member chains keep their letter case, unlike variable names, which are lower-cased.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0].id, KW_Q_OLEOBJECT);
    EXPECT_EQ(t[0].text, "Obj.Name.Sub");  // as written
    EXPECT_EQ(t[1].id, KW_LPAREN);
    // arr[1].y is a member chain only when arr holds an array.
    t = Tokens(ctx, "arr[1].y");
    EXPECT_EQ(t[0].kind, TK_VARIABLE);
}

TEST(Tokenizer, EveryKeywordRowIsFound) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    for (int i = 0; i < KEYWORD_COUNT; ++i) {
        const KeywordRecord& r = kKeywordTable[i];
        // Ids double as row numbers, so a row put in the middle of the table shifts the ids of the
        // rows after it.
        ASSERT_EQ(int(r.id), i);
        if (i > 0) {
            // Strictly ascending by strcmp, which rules out duplicate names as well as a wrong
            // order.
            ASSERT_LT(strcmp(kKeywordTable[i - 1].name, r.name), 0) << r.name;
        }
        if (r.kind == KK_RESERVED) continue;
        char text[40];
        strcpy(text, r.name);
        ctx->token.readPos = text;
        uint8_t c = uint8_t(text[0]);
        // Tells the lookup whether the text starts like a word; rows that begin with another
        // character are read as operators.
        int word = IsCharAlphaA(char(c)) || c == '@' || c == '_';
        int len = 0;
        // Reset so that an id left over from the row before cannot pass for a match.
        ctx->token.id = -1;
        ASSERT_EQ(LookupKeywordLen(ctx, word, &len), 1) << r.name;
        EXPECT_EQ(ctx->token.id, i) << r.name;
        EXPECT_EQ(len, int(r.nameLen)) << r.name;
    }
    // The reserved row can never be read.
    char reserved[] = "iskeydown~";
    ctx->token.readPos = reserved;
    int len;
    // The lookup takes the whole word "iskeydown" and stops before "~", so it lands on the
    // ordinary row.
    ASSERT_EQ(LookupKeywordLen(ctx, 1, &len), 1);
    EXPECT_EQ(ctx->token.id, KW_ISKEYDOWN);
}

TEST(Tokenizer, UserExtenderAndHostNames) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    static UdfDescriptor fns[2];
    memset(fns, 0, sizeof fns);
    strcpy(fns[0].name, "strlen");
    fns[0].nameLen = 6;
    strcpy(fns[1].name, "abc");
    fns[1].nameLen = 3;
    ctx->udf.table[0] = &fns[0];
    ctx->udf.table[1] = &fns[1];
    ctx->udf.functionCount = 2;
    // Two rows are filled in. The third stays zero and ends the table, which is why the id
    // HOST_ID_BASE + 2 has no kind.
    static KeywordRecord host[3];
    memset(host, 0, sizeof host);
    host[0].kind = KK_FUNCTION;
    strcpy(host[0].name, "echo");
    host[0].nameLen = 4;
    host[1].kind = KK_FUNCTION;
    strcpy(host[1].name, "%%");
    host[1].nameLen = 2;
    ctx->host.hostFunctionTable = host;

    EXPECT_EQ(FirstId(ctx, "strlen"), KW_STRLEN);      // the built-in table comes first
    // The id is the base plus the index in the table, here 1, and the name matches whatever its
    // letter case.
    EXPECT_EQ(FirstId(ctx, "ABC(1)"), UDF_ID_BASE + 1);
    std::vector<Tok> t = Tokens(ctx, "abcd");          // a longer word is a variable
    EXPECT_EQ(t[0].kind, TK_VARIABLE);
    EXPECT_EQ(FirstId(ctx, "Echo(1)"), HOST_ID_BASE);
    int e = 0;
    Tokens(ctx, "%%", &e);                              // host rows only by words
    EXPECT_EQ(e, 3054);
    EXPECT_EQ(KeywordKindOf(ctx, HOST_ID_BASE), uint32_t(KK_FUNCTION));
    EXPECT_EQ(KeywordKindOf(ctx, HOST_ID_BASE + 2), uint32_t(KK_NONE));

    // These rows belong to the test, so the context lets go of them before it is destroyed.
    ctx->udf.functionCount = 0;
    ctx->udf.table[0] = ctx->udf.table[1] = nullptr;
    ctx->host.hostFunctionTable = nullptr;
}

TEST(Tokenizer, PutbackAndStringTokens) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    char line[] = "  'lit' label99 +x";
    TokenizerStart(ctx, line);
    get_token(ctx);
    ASSERT_EQ(ctx->token.kind, TK_STRING);
    // After a putback the same literal must be read again in full, quotes included, and give the
    // same kind and text.
    putback(ctx);
    get_token(ctx);
    EXPECT_EQ(ctx->token.kind, TK_STRING);
    EXPECT_STREQ(ctx->token.text, "lit");
    // Here a bare word is taken as a string, not looked up as a keyword or variable, so its id is
    // -1.
    EXPECT_EQ(get_string_token(ctx), 1);
    EXPECT_EQ(ctx->token.kind, TK_STRING);
    EXPECT_EQ(ctx->token.id, -1);
    EXPECT_STREQ(ctx->token.text, "label99");
    get_string_token(ctx);
    EXPECT_EQ(ctx->err.error, 3054);

    ctx->err.error = 0;
    // A word of 2051 characters is too long for a token and must end in error 3053, not run past
    // the buffer.
    std::string word(2051, 'w');
    TokenizerStart(ctx, &word[0]);
    get_string_token(ctx);
    EXPECT_EQ(ctx->err.error, 3053);
    ctx->err.error = 0;
}

TEST(Tokenizer, PointerPrefixMarksEntryZero) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    char line[] = "*Ptr = 5";
    TokenizerStart(ctx, line);
    EXPECT_EQ(TokenizerPointerPrefix(ctx), 1);
    get_token(ctx);
    EXPECT_EQ(ctx->token.kind, TK_VARIABLE);
    // The first letter carries the high bit as a mark: "p" is 0x70, so 0xF0 is stored and the rest
    // of the name follows unchanged.
    EXPECT_EQ(uint8_t(ctx->host.varTable[0].name[0]), uint8_t('p' | 0x80));
    EXPECT_STREQ(ctx->host.varTable[0].name + 1, "tr");
    EXPECT_EQ(FindVarIndex(ctx, "ptr"), NO_VAR_INDEX);  // not looked up, not made
    // The prefix holds for one name only, so reading that name must clear the flag.
    EXPECT_EQ(ctx->token.flags & TOKF_POINTER_PREFIX, 0u);
}

TEST(Tokenizer, NoByteOrLengthBreaksIt) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    // Every byte value alone, after an operator and inside a name.
    for (int b = 1; b < 256; ++b) {
        char s[3][16];
        snprintf(s[0], 16, "%c", b);
        snprintf(s[1], 16, "x = 1 %c 2", b);
        snprintf(s[2], 16, "a%cb = \"%c", b, b);
        for (auto& line : s) ev.Run(line);
    }
    // Long lines of pseudo-random bytes; each run must end.
    uint32_t seed = 12345;
    std::string line(2048, ' ');
    for (int round = 0; round < 300; ++round) {
        for (char& c : line) {
            seed = seed * 1103515245u + 12345u;
            // The remainder is 0 to 254, and adding 1 makes it 1 to 255. No NUL can cut the line
            // short, so all 2048 characters are there to be read.
            c = char(1 + (seed >> 16) % 255);
        }
        ev.Run(line.c_str());
        Tokens(ctx, line.c_str());
    }
    // Getting this far is the whole result; what the lines evaluate to does not matter.
    SUCCEED();
}
