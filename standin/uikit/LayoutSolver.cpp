// The Auto Layout solver: an incremental simplex over linear constraints with priorities
// (the Cassowary method). Required constraints must hold; optional ones are weighted errors.
#include "UIKitCore.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// External symbols are the caller's variables and may take any sign. Slack and Error symbols must
// stay at zero or above. A Dummy marks a required equality and has to stay at zero.
enum class Kind { Invalid, External, Slack, Error, Dummy };

// Ordered by id alone, so maps walk symbols in order of creation and pivot choices are repeatable.
struct Symbol {
    long id = 0;
    Kind kind = Kind::Invalid;
    bool operator<(const Symbol& o) const { return id < o.id; }
    bool valid() const { return kind != Kind::Invalid; }
};

bool nearZero(double v) { return std::fabs(v) < 1e-8; }

// A linear expression, the constant plus the sum of coefficient times symbol. Stored in the
// solver's rows, it gives the value of the symbol it is filed under.
struct Row {
    double constant = 0;
    std::map<Symbol, double> cells;

    void insert(const Symbol& s, double c) {
        double& v = cells[s];
        v += c;
        // Cancelled terms are removed, so an absent cell means zero and rounding residue is not
        // picked as a pivot.
        if (nearZero(v)) cells.erase(s);
    }
    void insert(const Row& r, double c) {
        constant += r.constant * c;
        for (auto& [s, v] : r.cells) insert(s, v * c);
    }
    void reverseSign() {
        constant = -constant;
        for (auto& [s, v] : cells) v = -v;
    }
    // Reads the row as equal to zero and rearranges it to give s, which must be present. For 0 =
    // 10 - 2s + t the factor is 0.5, leaving s = 5 + 0.5t.
    void solveFor(const Symbol& s) {
        double c = -1.0 / cells[s];
        cells.erase(s);
        constant *= c;
        for (auto& [k, v] : cells) v *= c;
    }
    // The row gives lhs; moving lhs to the other side makes it an equation equal to zero, which is
    // then solved for rhs.
    void solveFor(const Symbol& lhs, const Symbol& rhs) {
        insert(lhs, -1.0);
        solveFor(rhs);
    }
    double coefficientFor(const Symbol& s) const {
        auto it = cells.find(s);
        return it == cells.end() ? 0.0 : it->second;
    }
    void substitute(const Symbol& s, const Row& r) {
        auto it = cells.find(s);
        if (it == cells.end()) return;
        double c = it->second;
        cells.erase(it);
        insert(r, c);
    }
};

struct Tag {
    Symbol marker, other;
};

}  // namespace

struct uik_solver {
    long nextId = 1;
    std::vector<Symbol> vars;
    // The basis. Symbols without a row here count as zero, so a row's constant is its symbol's
    // current value. Rows of Slack and Error symbols must keep constants of at least zero.
    std::map<Symbol, std::unique_ptr<Row>> rows;
    Row objective;
    std::unique_ptr<Row> artificial;
    bool unbounded = false;

    Symbol make(Kind k) { return Symbol{nextId++, k}; }

    // Builds the constraint as an expression equal to zero. Zero coefficients and unknown variable
    // indexes are skipped.
    std::unique_ptr<Row> createRow(const int* vars_, const double* coeffs, size_t count, double constant, int relation,
                                   double strength, Tag& tag) {
        auto row = std::make_unique<Row>();
        row->constant = constant;
        for (size_t i = 0; i < count; ++i) {
            if (nearZero(coeffs[i]) || vars_[i] < 0 || size_t(vars_[i]) >= vars.size()) continue;
            Symbol s = vars[size_t(vars_[i])];
            auto it = rows.find(s);
            // A variable in the basis is replaced by its row, because rows may mention only
            // symbols outside the basis.
            if (it != rows.end()) row->insert(*it->second, coeffs[i]);
            else row->insert(s, coeffs[i]);
        }
        bool required = strength >= 1000;
        // Each 125 points multiply the cost of an error by ten: priority 250 weighs 100 and 750
        // weighs 1,000,000.
        double weight = std::pow(10.0, strength / 125.0);
        if (relation != 0) {
            // For "at most zero" the slack is added to fill the gap; for "at least zero" it is
            // subtracted to take up the excess.
            double c = relation < 0 ? 1.0 : -1.0;
            Symbol slack = make(Kind::Slack);
            tag.marker = slack;
            row->insert(slack, c);
            if (!required) {
                Symbol error = make(Kind::Error);
                tag.other = error;
                // The error has the slack's opposite sign, so it can absorb a violation, at a cost
                // in the objective.
                row->insert(error, -c);
                objective.insert(error, weight);
            }
        } else if (!required) {
            // plus measures how far the expression lies above zero and minus how far below; both
            // cost the same.
            Symbol plus = make(Kind::Error), minus = make(Kind::Error);
            tag.marker = plus;
            tag.other = minus;
            row->insert(plus, -1.0);
            row->insert(minus, 1.0);
            objective.insert(plus, weight);
            objective.insert(minus, weight);
        } else {
            Symbol dummy = make(Kind::Dummy);
            tag.marker = dummy;
            row->insert(dummy, 1.0);
        }
        // The starting constant must not be negative for the pivots that follow.
        if (row->constant < 0) row->reverseSign();
        return row;
    }

    // External symbols come first, as their sign is free. A Slack or Error qualifies only with a
    // negative coefficient: 0 = 5 - s gives s = 5, while 0 = 5 + s would give -5.
    static Symbol chooseSubject(const Row& row, const Tag& tag) {
        for (auto& [s, v] : row.cells)
            if (s.kind == Kind::External) return s;
        for (const Symbol* m : {&tag.marker, &tag.other})
            if ((m->kind == Kind::Slack || m->kind == Kind::Error) && row.coefficientFor(*m) < 0) return *m;
        return {};
    }

    static bool allDummies(const Row& row) {
        for (auto& [s, v] : row.cells)
            if (s.kind != Kind::Dummy) return false;
        return true;
    }

    // The row for s must be outside the map during this call, as its owner still has to be filed
    // under s.
    void substitute(const Symbol& s, const Row& r) {
        for (auto& [k, row] : rows) row->substitute(s, r);
        objective.substitute(s, r);
        if (artificial) artificial->substitute(s, r);
    }

    // Raising a symbol with a negative coefficient from zero lowers the objective. Dummies are
    // passed over, which keeps required equalities exact.
    static Symbol entering(const Row& objective) {
        for (auto& [s, v] : objective.cells)
            if (s.kind != Kind::Dummy && v < 0) return s;
        return {};
    }

    bool optimize(Row& obj) {
        for (int guard = 0; guard < 100000; ++guard) {
            Symbol in = entering(obj);
            if (!in.valid()) return true;
            double best = INFINITY;
            Symbol out;
            for (auto& [s, row] : rows) {
                if (s.kind == Kind::External) continue;
                double c = row->coefficientFor(in);
                if (c < 0) {
                    // The most the entering symbol can grow before this row reaches zero: constant
                    // 6 with coefficient -2 allows 3. The smallest limit leaves the basis, so no
                    // restricted symbol goes negative.
                    double ratio = -row->constant / c;
                    if (ratio < best) {
                        best = ratio;
                        out = s;
                    }
                }
            }
            if (!out.valid()) {
                unbounded = true;
                return false;
            }
            auto row = std::move(rows[out]);
            rows.erase(out);
            row->solveFor(out, in);
            substitute(in, *row);
            rows[in] = std::move(row);
        }
        return false;
    }

    // Used when no symbol can start as the subject. A temporary symbol stands for the whole row
    // and is minimised; the constraint fits the existing ones only if that reaches zero.
    bool addWithArtificial(const Row& row) {
        Symbol art = make(Kind::Slack);
        rows[art] = std::make_unique<Row>(row);
        artificial = std::make_unique<Row>(row);
        optimize(*artificial);
        bool ok = nearZero(artificial->constant);
        artificial.reset();
        auto it = rows.find(art);
        // The temporary symbol can remain in the basis at zero, so it is pivoted out before its
        // cells are erased.
        if (it != rows.end()) {
            auto r = std::move(it->second);
            rows.erase(it);
            if (r->cells.empty()) return ok;
            Symbol in;
            for (auto& [s, v] : r->cells)
                if (s.kind == Kind::Slack || s.kind == Kind::Error) {
                    in = s;
                    break;
                }
            if (!in.valid()) return false;
            r->solveFor(art, in);
            substitute(in, *r);
            rows[in] = std::move(r);
        }
        for (auto& [s, r] : rows) r->cells.erase(art);
        objective.cells.erase(art);
        return ok;
    }
};

extern "C" {

uik_solver* uik_solver_create(void) { return new uik_solver; }
void uik_solver_destroy(uik_solver* s) { delete s; }

int uik_solver_add_variable(uik_solver* s) {
    // A new variable has no row yet, so it reads as 0 until a constraint brings it into the basis.
    s->vars.push_back(s->make(Kind::External));
    return int(s->vars.size() - 1);
}

int uik_solver_add_constraint(uik_solver* s, const int* vars, const double* coeffs, size_t count, double constant,
                              int relation, double priority) {
    if (!s || priority <= 0) return -1;
    Tag tag;
    auto row = s->createRow(vars, coeffs, count, constant, relation, priority, tag);
    Symbol subject = uik_solver::chooseSubject(*row, tag);
    if (!subject.valid() && uik_solver::allDummies(*row)) {
        // With only dummies left, the constraint repeats or contradicts earlier ones. After x =
        // 10, adding x = 12 leaves a constant of 2 and is refused; adding x = 10 again leaves 0
        // and is accepted.
        if (!nearZero(row->constant)) return -1;  // a required constraint that cannot hold
        subject = tag.marker;
    }
    if (!subject.valid()) {
        if (!s->addWithArtificial(*row)) return -1;
    } else {
        row->solveFor(subject);
        s->substitute(subject, *row);
        s->rows[subject] = std::move(row);
    }
    // The new row may have changed the objective's coefficients, so the optimum is sought again
    // after each addition.
    s->optimize(s->objective);
    return 0;
}

double uik_solver_value(const uik_solver* s, int var) {
    if (!s || var < 0 || size_t(var) >= s->vars.size()) return 0;
    auto it = s->rows.find(s->vars[size_t(var)]);
    return it == s->rows.end() ? 0 : it->second->constant;
}

int uik_solver_ambiguous(const uik_solver* s, int var) {
    // A variable left outside the basis with no required row pinning it could take other values.
    if (!s || var < 0 || size_t(var) >= s->vars.size()) return 0;
    return s->rows.count(s->vars[size_t(var)]) ? 0 : 1;
}

}  // extern "C"
