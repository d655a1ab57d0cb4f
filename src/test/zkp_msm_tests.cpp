// Multi-scalar multiplication against the sum of single multiplications,
// for sizes that select each algorithm.
#include <test/zkp_test_util.h>

#include <zkp/internal.h>

using namespace zkp_detail;

namespace {

Scalar TestScalar(size_t i)
{
    unsigned char h[32];
    uint32_t v = (uint32_t)i;
    Sha256().Write("msm", 3).Write(&v, 4).Finalize(h);
    Scalar s = Scalar::Reduce(h);
    switch (i % 7) {
    case 0: return Neg(Scalar::FromU64(1)); // n - 1: every signed digit carries
    case 1: std::memset(s.b, 0, 16); break; // 128-bit
    case 2: return Scalar::FromU64(i);
    case 3: std::memset(h, 0xff, 16); return Scalar::Reduce(h); // long runs of ones
    case 4: return Scalar::Zero();
    default: break;
    }
    return s;
}

std::vector<Point> TestPoints(size_t n)
{
    std::vector<Point> pts;
    Point p = GeneratorH();
    for (size_t i = 0; i < n; ++i) {
        pts.push_back(p);
        p = Add(p, i % 3 ? GeneratorG() : p);
    }
    return pts;
}

Point Naive(const std::vector<Scalar>& sc, const std::vector<Point>& pts)
{
    std::vector<Point> terms;
    for (size_t i = 0; i < pts.size(); ++i) terms.push_back(MulP(pts[i], sc[i]));
    std::vector<const Point*> refs;
    for (const Point& t : terms) refs.push_back(&t);
    return Sum(refs);
}

bool Same(const Point& a, const Point& b)
{
    if (a.inf || b.inf) return a.inf == b.inf;
    unsigned char x[33], y[33];
    Ser33(a, x);
    Ser33(b, y);
    return std::memcmp(x, y, 33) == 0;
}

TEST(ZkpMsmTest, MatchesSingleMultiplications)
{
    for (size_t n : {size_t(1), size_t(2), size_t(60), size_t(150), size_t(700), size_t(1600)}) {
        std::vector<Point> pts = TestPoints(n);
        std::vector<Scalar> sc;
        for (size_t i = 0; i < n; ++i) sc.push_back(TestScalar(i));
        Point want = Naive(sc, pts);
        EXPECT_TRUE(Same(Msm(sc, pts), want)) << n;
        // Adding the negated sum gives infinity.
        sc.push_back(Neg(Scalar::FromU64(1)));
        pts.push_back(want);
        EXPECT_TRUE(Msm(sc, pts).inf) << n;
    }
    EXPECT_TRUE(Msm({}, {}).inf);
}

std::vector<std::array<unsigned char, 64>> Coordinates(const std::vector<Point>& pts)
{
    std::vector<std::array<unsigned char, 64>> xy(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) ToXY(pts[i], xy[i].data());
    return xy;
}

TEST(ZkpMsmTest, AffineSumsHandleEqualAndOppositeAddends)
{
    const Point g = GeneratorG(), h = GeneratorH();
    const Point minus_h = Negate(h);
    const Scalar one = Scalar::FromU64(1), nm1 = Neg(one);
    Scalar big = Scalar::Zero();
    big.b[6] = 1; // 2^200: its only digit lies far above the others
    struct Case {
        const char* name;
        std::vector<Point> pts;
        std::vector<Scalar> sc;
    };
    const Case cases[] = {
        {"the same point twice in one step (doubling inside an addition)", {h, h}, {one, one}},
        {"a point and its negation in one step (infinity on the way)", {h, minus_h, g}, {one, one, one}},
        {"opposite terms cancelling in full", {h, minus_h}, {Scalar::FromU64(77), Scalar::FromU64(77)}},
        {"n - 1 times a point plus the point", {h, h, g}, {nm1, one, big}},
        {"zero scalars only", {h, g}, {Scalar::Zero(), Scalar::Zero()}},
        {"128-bit and full scalars on the same point", {g, g, h}, {TestScalar(1), TestScalar(3), TestScalar(5)}},
    };
    // Enough points for the bucket method: equal points meet in one bucket,
    // opposite ones cancel there, and buckets meet while being weighed.
    std::vector<Point> many;
    std::vector<Scalar> many_sc;
    for (size_t i = 0; i < 1000; ++i) {
        many.push_back(i % 2 ? h : minus_h);
        many_sc.push_back(i % 4 < 2 ? Scalar::FromU64(5 + i % 3) : TestScalar(i / 4));
    }
    std::vector<Point> cancel(1000, h);
    std::vector<Scalar> cancel_sc;
    for (size_t i = 0; i < 1000; ++i) cancel_sc.push_back(i % 2 ? Scalar::FromU64(i) : Neg(Scalar::FromU64(i + 1)));
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"1000 terms on H and -H", many, many_sc});
    all.push_back({"1000 terms on H cancelling but for 500 H", cancel, cancel_sc});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        Point got;
        ASSERT_TRUE(MsmAffine(c.sc, Coordinates(c.pts), got));
        EXPECT_TRUE(Same(got, Naive(c.sc, c.pts)));
    }
    // The same over fixed tables, two sums formed together: the second takes
    // the scalars in reverse order, so that its groups differ from the first's.
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const MsmBases bases(c.pts, 7);
        const std::vector<Scalar> rev(c.sc.rbegin(), c.sc.rend());
        Point a, b;
        bases.Mul2(c.sc, rev, a, b);
        EXPECT_TRUE(Same(a, Naive(c.sc, c.pts)));
        EXPECT_TRUE(Same(b, Naive(rev, c.pts)));
        EXPECT_TRUE(Same(bases.Mul(c.sc), a));
        // Shared out over threads by bits, with a task run beside the sum or
        // not: the shares (at infinity, for some) add up to the same.
        for (size_t threads : {size_t(1), size_t(2), size_t(3), size_t(5)}) {
            SCOPED_TRACE(threads);
            Point a2, b2;
            bases.Mul2(c.sc, rev, a2, b2, threads);
            EXPECT_TRUE(Same(a2, a));
            EXPECT_TRUE(Same(b2, b));
            int beside = 0;
            EXPECT_TRUE(Same(bases.Mul(c.sc, threads, [&] { ++beside; }), a));
            EXPECT_EQ(beside, 1);
        }
    }
    // A point not on the curve is refused, not summed.
    std::vector<std::array<unsigned char, 64>> off = Coordinates({h, g});
    off[1][63] ^= 1;
    Point unused;
    EXPECT_FALSE(MsmAffine({one, one}, off, unused));
}

// The bucket sums add MSM_SUM_CHUNK pairs per inversion: a bucket whose
// pairs end just before, at or after a chunk's end, with or without an odd
// point, or whose equal points meet there, sums as one by one.
TEST(ZkpMsmTest, BucketSumsAcrossChunkEdges)
{
    const size_t c = MSM_SUM_CHUNK;
    const Scalar one = Scalar::FromU64(1), two = Scalar::FromU64(2);
    struct Case {
        const char* name;
        size_t n;
        bool two_buckets; // alternate scalars 1 and 2
        size_t repeat_at; // points repeat[at - 1] there (0: none)
    };
    const Case cases[] = {
        {"pairs ending one before the chunk's end, odd point after", 2 * c - 1, false, 0},
        {"pairs filling the chunk", 2 * c, false, 0},
        {"odd point on a new chunk", 2 * c + 1, false, 0},
        {"one pair past the chunk", 2 * c + 2, false, 0},
        {"two buckets sharing the chunks", 2 * c + 3, true, 0},
        {"equal points at the chunk's end", 2 * c + 2, false, 2 * c - 1},
        {"equal points past the chunk's end", 2 * c + 2, false, 2 * c + 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Point> pts = TestPoints(k.n);
        if (k.repeat_at) pts[k.repeat_at] = pts[k.repeat_at - 1];
        std::vector<Scalar> sc;
        for (size_t i = 0; i < k.n; ++i) sc.push_back(k.two_buckets && i % 2 ? two : one);
        Point got;
        ASSERT_TRUE(MsmAffine(sc, Coordinates(pts), got));
        EXPECT_TRUE(Same(got, Naive(sc, pts)));
    }
}

TEST(ZkpMsmTest, SecretSumsOverTablesMatchSingleMultiplications)
{
    const Point g = GeneratorG(), h = GeneratorH();
    const Scalar one = Scalar::FromU64(1);
    struct Case {
        const char* name;
        std::vector<Point> pts;
        std::vector<Scalar> sc;
    };
    std::vector<Point> many = TestPoints(129);
    std::vector<Scalar> many_sc;
    for (size_t i = 0; i < many.size(); ++i) many_sc.push_back(TestScalar(i));
    std::vector<Point> three = TestPoints(3);
    const Case cases[] = {
        {"129 points, an odd count at every level", many, many_sc},
        {"one point", {h}, {TestScalar(5)}},
        {"three points with zero and n - 1", three, {Scalar::Zero(), Neg(one), TestScalar(6)}},
        // Equal entries meet in one window: the sum takes the other path.
        {"the same point twice with equal scalars", {h, h, g}, {TestScalar(5), TestScalar(5), TestScalar(6)}},
        {"a point and its negation cancelling", {h, Negate(h)}, {TestScalar(5), TestScalar(5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretMsmTables tables(c.pts);
        EXPECT_TRUE(Same(tables.MulToPublic(c.sc), Naive(c.sc, c.pts)));
    }
}

TEST(ZkpMsmTest, LiftedPointsMatchTheLibrary)
{
    // x of points with both parities, x with no point, x at and above p, zero.
    std::vector<std::array<unsigned char, 32>> xs;
    Point p = GeneratorH();
    for (int i = 0; i < 40; ++i) {
        unsigned char xy[64];
        ToXY(p, xy);
        std::array<unsigned char, 32> x;
        std::memcpy(x.data(), xy, 32);
        xs.push_back(x);
        x[31] ^= 1; // about half of these lie on no point
        xs.push_back(x);
        p = Add(p, GeneratorG());
    }
    std::array<unsigned char, 32> at_p{}, above{}, zero{};
    const std::vector<unsigned char> field_p =
        zkp_test::DecodeHexString("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
    std::copy(field_p.begin(), field_p.end(), at_p.begin());
    above = at_p;
    above[31] += 7; // p + 7: 7 = 0^3 + 7 would have a root
    xs.insert(xs.end(), {at_p, above, zero});
    int lifted = 0;
    for (const auto& x : xs) {
        SCOPED_TRACE(zkp_test::Hex(x.data(), 32));
        Point want;
        const bool exists = std::memcmp(x.data(), at_p.data(), 32) < 0 && FromXQuad(want, x.data());
        unsigned char xy[64], neg[64];
        ASSERT_EQ(LiftXQuad(x.data(), xy), exists);
        ASSERT_EQ(LiftXQuad(x.data(), neg, /*negate_y=*/true), exists);
        if (!exists) continue;
        ++lifted;
        unsigned char want_xy[64], want_neg[64];
        ToXY(want, want_xy);
        ToXY(Negate(want), want_neg);
        EXPECT_EQ(zkp_test::Hex(xy, 64), zkp_test::Hex(want_xy, 64));
        EXPECT_EQ(zkp_test::Hex(neg, 64), zkp_test::Hex(want_neg, 64));
    }
    EXPECT_GT(lifted, 40);
}

TEST(ZkpMsmTest, ScalarArithmetic)
{
    const Scalar one = Scalar::FromU64(1), nm1 = Neg(one);
    EXPECT_TRUE(Add(nm1, one).IsZero());
    EXPECT_EQ(Mul(nm1, nm1), one);
    EXPECT_EQ(Sub(Scalar::Zero(), one), nm1);
    EXPECT_EQ(Mul(Inv(Scalar::FromU64(12345)), Scalar::FromU64(12345)), one);
    EXPECT_TRUE(Inv(Scalar::Zero()).IsZero());
    std::vector<Scalar> v = {Scalar::FromU64(3), Scalar::Zero(), nm1, Scalar::FromU64(99)};
    std::vector<Scalar> inv = v;
    BatchInv(inv);
    EXPECT_TRUE(inv[1].IsZero());
    for (size_t i : {0, 2, 3}) EXPECT_EQ(Mul(v[i], inv[i]), one) << i;
    // Reduction of values at and above n.
    unsigned char all[32];
    std::memset(all, 0xff, 32);
    EXPECT_EQ(zkp_test::Hex(Scalar::Reduce(all).b, 32),
              "000000000000000000000000000000014551231950b75fc4402da1732fc9bebe");
    zkp_test::Bytes32 n = zkp_test::OrderN();
    EXPECT_TRUE(Scalar::Reduce(n.data()).IsZero());
    Scalar s;
    EXPECT_FALSE(Scalar::Parse(s, n.data()));
}

} // namespace
