#include <dezovuvavu/detail/storage.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

std::uintptr_t address(const Scalar* p) { return reinterpret_cast<std::uintptr_t>(p); }

} // namespace

// Buffers cut from one block: each on its own 64-byte line (so at least as
// aligned as Eigen aligns a Vector), none reaching into the next, and every
// entry writable without disturbing a neighbour.
TEST(StorageArena, BuffersAreAlignedAndDisjoint)
{
    const std::vector<Index> capacities = {1, 7, 8, 9, 0, 100, 3};
    StorageArena arena(StorageArena::sizeFor({1, 7, 8, 9, 0, 100, 3}));
    std::vector<Storage> buffers;
    for (Index capacity : capacities) buffers.emplace_back(arena, capacity);

    for (size_t b = 0; b < buffers.size(); ++b) {
        EXPECT_EQ(address(buffers[b].data()) % 64, 0u) << "buffer " << b;
        EXPECT_EQ(address(buffers[b].data()) % EIGEN_MAX_ALIGN_BYTES, 0u) << "buffer " << b;
        buffers[b].vector(capacities[b]).setConstant(static_cast<Scalar>(b));
        if (b > 0) {
            EXPECT_GE(buffers[b].data(), buffers[b - 1].data() + capacities[b - 1]) << "buffer " << b;
        }
    }
    for (size_t b = 0; b < buffers.size(); ++b)
        EXPECT_TRUE((buffers[b].vector(capacities[b]).array() == static_cast<Scalar>(b)).all()) << "buffer " << b;
}

TEST(StorageArena, RefusesMoreThanItsBlockHolds)
{
    StorageArena arena(StorageArena::sizeFor({4, 4}));
    Storage first(arena, 4);
    Storage second(arena, 8); // a whole line either way
    EXPECT_THROW({ Storage extra(arena, 1); }, std::logic_error);
}

// A moved Storage, owning or cut from an arena, still holds its numbers.
TEST(StorageArena, MoveKeepsTheData)
{
    StorageArena arena(StorageArena::sizeFor({3}));
    Storage fromArena(arena, 3);
    Storage owning(3);
    for (Storage* s : {&fromArena, &owning}) s->vector(3) << 1.0, 2.0, 3.0;
    for (Storage* s : {&fromArena, &owning}) {
        const Scalar* before = s->data();
        Storage moved(std::move(*s));
        EXPECT_EQ(moved.data(), before);
        EXPECT_EQ(moved.vector(3), Vector::LinSpaced(3, 1.0, 3.0));
    }
}
