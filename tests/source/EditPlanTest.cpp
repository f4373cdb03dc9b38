/*
 * Pins the plain data side of an edit plan: what a fresh one holds, when it asks for a fresh
 * world, and how outcomes and reruns pass through text and JSON.
 */
#include <gtest/gtest.h>

#include "source/EditPlan.h"
#include "support/PevraError.h"

using namespace pevra;

TEST(EditPlan, EmptyPlanAndOutcomes) {
    EditPlan plan;
    EXPECT_EQ(plan.outcome, EditPlan::Outcome::nothing);
    EXPECT_FALSE(plan.freshWorld());
    EXPECT_FALSE(plan.thunkSource || plan.rerunSource || plan.overlaySource);
    plan.outcome = EditPlan::Outcome::rebuild;
    // Outcome and layout types are set together, so the check below holds for the pair and does
    // not tell which of them decides.
    plan.layoutTypes.push_back("CartView");
    EXPECT_TRUE(plan.freshWorld());

    for (auto o : {EditPlan::Outcome::nothing, EditPlan::Outcome::hot, EditPlan::Outcome::inject, EditPlan::Outcome::rebuild})
        EXPECT_EQ(EditPlan::outcomeFrom(EditPlan::rawValue(o)), o);
    EXPECT_EQ(EditPlan::rawValue(EditPlan::Outcome::inject), "inject");
    // Matching is exact: case and a trailing space count, and unknown text gives an empty result
    // instead of a throw.
    for (const char* raw : {"Hot", "INJECT", "", "nothing "}) EXPECT_FALSE(EditPlan::outcomeFrom(raw)) << raw;
}

TEST(EditPlan, RerunJSON) {
    EditPlan::Rerun r{"Shop.CartView", "pevra_rerun_CartView_load", "load"};
    JSONValue j = r.toJSON();
    EXPECT_EQ(j, JSONValue::parse(R"({"type": "Shop.CartView", "symbol": "pevra_rerun_CartView_load", "method": "load"})"));
    EXPECT_EQ(EditPlan::Rerun::fromJSON(j), r);
    JSONValue missing = j;
    missing.erase("method");
    EXPECT_THROW(EditPlan::Rerun::fromJSON(missing), PevraError);
    JSONValue wrong = j;
    wrong["symbol"] = 3;
    EXPECT_THROW(EditPlan::Rerun::fromJSON(wrong), PevraError);
}
