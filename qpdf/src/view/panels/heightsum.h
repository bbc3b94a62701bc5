#ifndef QPDF_VIEW_HEIGHTSUM_H
#define QPDF_VIEW_HEIGHTSUM_H

// The heights of a column of cells, kept so that changing one, adding one at
// the end, finding where one starts and finding the one at a height all cost
// about log n: a column of a million pages takes its sizes in batches at a
// cost that grows with the batch, not with the column (a Fenwick tree).

#include <vector>

namespace qpdf::view {

class HeightSum
{
public:
    int size() const { return int(m_heights.size()); }
    long long height(int i) const { return m_heights[std::size_t(i)]; }
    long long total() const { return m_total; }

    void clear()
    {
        m_heights.clear();
        m_tree.assign(1, 0);
        m_total = 0;
    }
    // Cuts it to its first `n` cells.
    void truncate(int n)
    {
        if (n >= size())
            return;
        // The tree's first n nodes cover only the first n cells.
        m_heights.resize(std::size_t(n));
        m_tree.resize(std::size_t(n) + 1);
        m_total = before(n);
    }
    // Adds cells of these heights at the end: one by one for a few, by
    // building the tree again, in one pass, for many (a document's pages
    // coming at once).
    void append(const std::vector<long long> &heights)
    {
        if (heights.size() * 8 < m_heights.size()) {
            for (long long height : heights)
                append(height);
            return;
        }
        m_heights.insert(m_heights.end(), heights.begin(), heights.end());
        m_tree.assign(m_heights.size() + 1, 0);
        m_total = 0;
        for (std::size_t k = 1; k < m_tree.size(); ++k) {
            m_tree[k] += m_heights[k - 1];
            m_total += m_heights[k - 1];
            const std::size_t parent = k + (k & (~k + 1));
            if (parent < m_tree.size())
                m_tree[parent] += m_tree[k];
        }
    }
    void set(int i, long long height)
    {
        const long long delta = height - m_heights[std::size_t(i)];
        if (!delta)
            return;
        m_heights[std::size_t(i)] = height;
        m_total += delta;
        for (std::size_t k = std::size_t(i) + 1; k < m_tree.size(); k += k & (~k + 1))
            m_tree[k] += delta;
    }
    // The heights of cells [0, i) together: where cell i starts.
    long long before(int i) const
    {
        long long sum = 0;
        for (std::size_t k = std::size_t(i); k > 0; k -= k & (~k + 1))
            sum += m_tree[k];
        return sum;
    }
    // The cell that holds height y (0 <= y < total()); size() past the end.
    int at(long long y) const
    {
        if (y < 0)
            return 0;
        std::size_t pos = 0;
        std::size_t step = 1;
        while (step * 2 < m_tree.size())
            step *= 2;
        for (; step; step /= 2) {
            if (pos + step < m_tree.size() && m_tree[pos + step] <= y) {
                pos += step;
                y -= m_tree[pos];
            }
        }
        return int(pos);
    }

private:
    void append(long long height)
    {
        const std::size_t k = m_heights.size() + 1; // the new node
        // Node k covers cells (k - lowbit(k), k]: the new one and those
        // before it in its range.
        const std::size_t low = k & (~k + 1);
        m_heights.push_back(height);
        m_tree.push_back(height + before(int(k - 1)) - before(int(k - low)));
        m_total += height;
    }

    std::vector<long long> m_heights;
    std::vector<long long> m_tree{0}; // 1-based
    long long m_total = 0;
};

} // namespace qpdf::view

#endif
