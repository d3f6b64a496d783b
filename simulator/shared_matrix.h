// A matrix member whose storage Python arrays may be viewing.
#pragma once

#include <Eigen/Dense>

#include <memory>

namespace marlinth {

// Python reads the simulator's matrices as views over their storage. A view holds a reference to
// that storage (see share()), and the simulator never frees or reuses storage that a view still
// holds: an operation that needs a different size while a view exists gets new storage, and the old
// one is freed with the last view. Writes of the same size go into the current storage, so views show
// them, as they would show any in-place change.
template <class M>
class SHARED_MATRIX {
public:
    using Index = Eigen::Index;

    M& operator*() { return *storage; }
    const M& operator*() const { return *storage; }
    M* operator->() { return storage.get(); }
    const M* operator->() const { return storage.get(); }

    std::shared_ptr<const M> share() const { return storage; }
    bool is_shared() const { return storage.use_count() > 1; }

    // Gives the matrix rows x cols elements without keeping the values (storage is kept when the
    // number of elements does not change).
    M& resize(Index rows, Index cols) {
        if (rows * cols != storage->size() && is_shared()) storage = std::make_shared<M>();
        storage->resize(rows, cols);
        return *storage;
    }

    // Replaces the contents by the value of an expression, resizing as needed.
    template <class Expression>
    void assign(const Expression& value) {
        resize(value.rows(), value.cols()) = value;
    }

    // Changes the number of columns, keeping the values of the columns that remain.
    void resize_columns(Index cols) {
        if (cols == storage->cols()) return;
        if (is_shared()) {
            auto fresh = std::make_shared<M>(storage->rows(), cols);
            const Index kept = std::min(cols, storage->cols());
            fresh->leftCols(kept) = storage->leftCols(kept);
            storage = std::move(fresh);
        } else {
            storage->conservativeResize(Eigen::NoChange, cols);
        }
    }

    // Storage that no view holds, with the current values: to be written in place without any view
    // seeing the writes.
    M& detach() {
        if (is_shared()) storage = std::make_shared<M>(*storage);
        return *storage;
    }

private:
    std::shared_ptr<M> storage = std::make_shared<M>();
};

}  // namespace marlinth
