// Huawei in-app purchases: readiness and the purchase screen (4002, answered through
// onPayMessage), consuming, the product query and the recovery of owned purchases, and
// the Java list conversions.
#include "tests/sdk/HuaweiFixture.h"

namespace eh::sdk::testing {
namespace {

using java::JavaObject;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs scripts against the simulated phone's Huawei store and checks the traces they leave: log
// lines, device records of the SDK calls, and the messages that the fixture's callbacks collect in
// script tables. A case usually fills a DeviceProfile starting from SignedIn and passes it to
// SetUpPhone, which makes the helper again and clears log and records. The store answers later, so
// Settle has to run between the script's call and a check of the answer, while request records can
// be read before it. The list conversions are tested on Java lists, once from C++ and once from a
// script.
DeviceProfile SignedIn() {
  DeviceProfile p;
  p.huawei.signedIn = true;
  p.huawei.products = {
      {"gems_100", "0.99", "EUR"}, {"gems_500", "3.99", "EUR"}, {"pass", "9.99", "USD"}};
  return p;
}

TEST_F(HuaweiTest, PayChecksReadinessThenBuysOrSignsIn) {
  struct Case {
    const char* name;
    bool signedIn;
    int ready;
    std::string screen;
    std::vector<std::string> logs;
    std::vector<std::string> started;  // activities started for a result
    std::vector<json> pays;
  };
  // The helper joins labels and values without separators, so the price type follows the product
  // ID directly; the log comparison below is exact.
  const std::string buyLine = "ProductID: gems_100PriceType: 0msg: order-7";
  // Readiness code 0 leads to the purchase screen, started with 4002. Its answer reaches
  // onPayMessage with returnCode 0 and the signed data, or with 60000 alone after a cancel.
  // Without a screen to start, both buy lines are still logged but no activity starts and no
  // message follows. Only the not-signed-in code opens another screen, with 1002. Any code without
  // a line of its own, such as 60001, leaves just "IS FALSE".
  const Case cases[] = {
      {"ready: the purchase screen buys",
       true,
       0,
       "success",
       {"can success buy", buyLine},
       {"activity started for result 4002: com.huawei.hms.iap.PURCHASE"},
       {{{"kind", "purchase"},
         {"returnCode", 0},
         {"inAppPurchaseData",
          R"({"productId":"gems_100","purchaseToken":"token-1","developerPayload":"order-7"})"},
         {"inAppDataSignature", "signature-1"}}}},
      {"ready: the user cancels the purchase",
       true,
       0,
       "cancel",
       {"can success buy", buyLine},
       {"activity started for result 4002: com.huawei.hms.iap.PURCHASE"},
       {{{"kind", "purchase"}, {"returnCode", 60000}}}},
      {"ready, but no screen to start",
       true,
       0,
       "noResolution",
       {"can success buy", buyLine},
       {},
       {}},
      {"not signed in: the sign-in screen with 1002",
       false,
       platform::kHuaweiNotSignedIn,
       "success",
       {"IS FALSE", "Not Logged in"},
       {"activity started for result 1002: com.huawei.hms.account.SIGN_IN"},
       {}},
      {"region not served",
       true,
       platform::kHuaweiRegionNotServed,
       "success",
       {"IS FALSE", "The current region does not support HUAWEI IAP"},
       {},
       {}},
      {"another code: only the first line", true, 60001, "success", {"IS FALSE"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p = SignedIn();
    p.huawei.signedIn = c.signedIn;
    p.huawei.ready = c.ready;
    p.huawei.purchaseScreen = c.screen;
    SetUpPhone(p);
    Run("hw:Pay('gems_100', 0, 'order-7')");
    Settle();
    EXPECT_EQ(log_->Texts(), c.logs);
    EXPECT_EQ(RecordsWith("for result"), c.started);
    EXPECT_EQ(Messages("pays"), c.pays);
    // The sign-in screen's answer belongs to onLoginMessage, so one login message is expected only
    // where the started activity carries 1002. The size is tested first because started is empty
    // in several cases and started[0] would then be out of range.
    EXPECT_THAT(Texts("logins"),
                c.started.size() == 1 && c.started[0].find("1002") != std::string::npos
                    ? ::testing::SizeIs(1)  // the sign-in screen answered
                    : ::testing::SizeIs(0));
  }
}

// The store as it answers a game: readiness follows the account's sign-in, and a
// consumable that is owned and not consumed yet cannot be bought again until it is.
TEST_F(HuaweiTest, TheStoreFollowsSignInAndRefusesAnOwnedConsumableUntilConsumed) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> logs;
    size_t pays;  // purchase screens answered
  };
  // The third case sends the consume and the purchase from one script, with no Settle in between,
  // so the store has to handle them in the order they were sent for gems_100 to be free again. The
  // fourth shows that owning one product does not block another.
  const Case cases[] = {
      {"signed out: readiness answers not logged in",
       "HuaWeiSDKHelper.SignOut()",
       {"IS FALSE", "Not Logged in"},
       0},
      {"owned and not consumed: refused as owned",
       "HuaWeiSDKHelper.PmsPay('gems_100', 0, 'again')",
       {},
       0},
      {"consumed first: bought again",
       "hw:SpeedItem('token-9') HuaWeiSDKHelper.PmsPay('gems_100', 0, 'again')",
       {"xiaohao success!!!"},
       1},
      {"another product: bought", "HuaWeiSDKHelper.PmsPay('gems_500', 0, 'other')", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p = SignedIn();
    // The phone starts with gems_100 bought and not yet consumed; token-9 is the token that
    // consumes it.
    p.huawei.ownedPurchases = {{R"({"productId":"gems_100","purchaseToken":"token-9"})", "sig-9"}};
    SetUpPhone(p);
    Run(c.script);
    Settle();
    // The case is picked by its script's text. The payment is a second step so that signing out
    // has settled first, and the log is cleared to leave only the lines of Pay. It asks for
    // gems_500, which is not owned, so the missing account is the only thing in the way.
    if (std::string(c.script).find("SignOut") != std::string::npos) {
      log_->Clear();
      Run("hw:Pay('gems_500', 0, 'order-1')");
      Settle();
    }
    EXPECT_EQ(log_->Texts(), c.logs);
    EXPECT_EQ(Messages("pays").size(), c.pays);
    // This depends on the word "refused" in the case's name, so renaming the case would silently
    // drop the check. The record matters because a refusal for ownership leaves no log line and no
    // message to the scripts.
    if (std::string(c.name).find("refused") != std::string::npos) {
      EXPECT_THAT(RecordsWith("createPurchaseIntent ->"),
                  ElementsAre("IapClient.createPurchaseIntent -> 60051 ORDER_PRODUCT_OWNED"));
    }
  }
}

TEST_F(HuaweiTest, PmsPayBuildsTheRequestInOrderWithoutAReadinessCheck) {
  SetUpPhone(SignedIn());
  Run("HuaWeiSDKHelper.PmsPay('pass', 1, 'payload')");
  Settle();
  EXPECT_THAT(
      RecordsWith("PurchaseIntentReq"),
      ElementsAre("PurchaseIntentReq.setProductId(pass)", "PurchaseIntentReq.setPriceType(1)",
                  "PurchaseIntentReq.setDeveloperPayload(payload)"));
  // Unlike Pay, PmsPay goes straight to the purchase request, so a script that calls it directly
  // gets none of the readiness lines or the sign-in screen.
  EXPECT_THAT(RecordsWith("isEnvReady"), IsEmpty());
  // The status is asked whether it has a screen before that screen is started; the order of the
  // two records is part of the check.
  EXPECT_THAT(RecordsWith("Status."),
              ElementsAre("Status.hasResolution -> true", "Status.startResolutionForResult(4002)"));
  ASSERT_EQ(Messages("pays").size(), 1u);
}

TEST_F(HuaweiTest, AFailingPurchaseScreenIsSwallowed) {
  DeviceProfile p = SignedIn();
  // Makes the start of the purchase screen fail. The script is told nothing in this case: no log
  // line, no pay message, and so no sign that the purchase did not begin.
  p.fail = {"Status.startResolutionForResult"};
  SetUpPhone(p);
  Run("HuaWeiSDKHelper.PmsPay('pass', 1, 'payload')");
  Settle();
  EXPECT_THAT(log_->Texts(), IsEmpty());
  EXPECT_THAT(Texts("pays"), IsEmpty());
  EXPECT_THAT(DeviceSimulator::Records(), Not(Contains(::testing::HasSubstr("crashed"))));
}

TEST_F(HuaweiTest, SpeedItemLogsItsOutcomeAndTellsNoScript) {
  struct Case {
    const char* name;
    int consume;
    const char* token;
    std::vector<std::string> logs;
  };
  // In the second case the simulated store's consume code is 0, yet the answer is 60052, because
  // the store still checks the token against the owned purchases. The third case forces 60001
  // although the token is owned. The two spaces after returnCode are part of the logged text.
  const Case cases[] = {
      {"consumed", 0, "token-9", {"xiaohao success!!!"}},
      {"not owned", 0, "token-unknown", {"this is false", "returnCode  60052"}},
      {"the store fails", 60001, "token-9", {"this is false", "returnCode  60001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p = SignedIn();
    p.huawei.consume = c.consume;
    p.huawei.ownedPurchases = {{R"({"productId":"gems_100","purchaseToken":"token-9"})", "sig-9"}};
    SetUpPhone(p);
    Run(std::string("hw:SpeedItem('") + c.token + "')");
    Settle();
    EXPECT_EQ(log_->Texts(), c.logs);
    // The token goes into the request as the script gave it, whether or not the store then accepts
    // it.
    EXPECT_THAT(
        RecordsWith("ConsumeOwnedPurchaseReq"),
        ElementsAre(std::string("ConsumeOwnedPurchaseReq.setPurchaseToken(") + c.token + ")"));
    EXPECT_THAT(Texts("pays"), IsEmpty());
    EXPECT_THAT(Texts("logins"), IsEmpty());
  }
}

TEST_F(HuaweiTest, AProductQueryDeliversTheListInTheStoresOrder) {
  struct Case {
    const char* name;
    const char* ids;
    std::string vendorThread;
    std::string request;  // the ProductInfoReq record
    std::string want;     // productId=price=Currency;...
  };
  const Case cases[] = {
      {"three products in order", "{'gems_100', 'gems_500', 'pass'}", "vendor",
       "ProductInfoReq.setProductIds([gems_100, gems_500, pass])",
       "gems_100=0.99=EUR;gems_500=3.99=EUR;pass=9.99=USD"},
      {"answered on the UI thread", "{'pass'}", "ui", "ProductInfoReq.setProductIds([pass])",
       "pass=9.99=USD"},
      {"an empty id list still asks the store", "{}", "vendor", "ProductInfoReq.setProductIds([])",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p = SignedIn();
    // Chooses the thread on which the store's answer arrives; the list the script receives must
    // not depend on it.
    p.vendorCallbacks = c.vendorThread;
    SetUpPhone(p);
    Run(std::string("hw:HuaweiQueryProduct(0, ") + c.ids + ")");
    // Checked before Settle: the request is complete when the script's call returns, and only the
    // answer is still to come.
    EXPECT_THAT(RecordsWith("ProductInfoReq"),
                ElementsAre("ProductInfoReq.setPriceType(0)", c.request));
    Settle();
    // The inner loop counts every key of each entry, so an extra key would show up in the total.
    // For an empty ID list products[1] must still be a table, since ipairs on nil would raise an
    // error.
    Run(R"(
      parts, keys = {}, 0
      for _, m in ipairs(products[1]) do
        parts[#parts + 1] = m.productId .. "=" .. m.price .. "=" .. m.Currency
        for _ in pairs(m) do keys = keys + 1 end
      end
      got = table.concat(parts, ";")
      deliveries = #products
    )");
    EXPECT_EQ(Global<int>("deliveries"), 1);
    EXPECT_EQ(Global<std::string>("got"), c.want);
    // The number of products is the number of semicolons plus one: the first case has two, so n is
    // 3 and 9 keys are expected. An empty text needs its own branch, or it would count as one
    // product.
    const int n =
        c.want.empty() ? 0 : static_cast<int>(std::count(c.want.begin(), c.want.end(), ';')) + 1;
    EXPECT_EQ(Global<int>("keys"), 3 * n);  // exactly the three keys each
  }
}

TEST_F(HuaweiTest, AChangedQueryCallbackReceivesTheAnswer) {
  SetUpPhone(SignedIn());
  // The field is replaced after the query but before the answer. The new function gets the list,
  // so the helper reads onqueryProduct on delivery and does not keep the one set at the time of
  // the query.
  Run(R"(
    hw:HuaweiQueryProduct(0, {"gems_100"})
    late = nil
    hw.onqueryProduct = function(list) late = list[1].productId end
  )");
  Settle();
  EXPECT_EQ(Global<std::string>("late"), "gems_100");
  EXPECT_THAT(Texts("products"), IsEmpty());
  // And an unset field when the answer arrives: nothing, no error.
  Run(R"(
    hw:HuaweiQueryProduct(0, {"gems_100"})
    hw.onqueryProduct = nil
  )");
  Settle();
  EXPECT_THAT(log_->Texts(engine::LogLevel::Error), IsEmpty());
}

TEST_F(HuaweiTest, SupplementOrderDeliversTheTwoParallelLists) {
  struct Case {
    const char* name;
    std::vector<DeviceProfile::OwnedPurchase> owned;
    std::string want;
  };
  // The entries of data and sigs belong together by position: d1 goes with s1 and d2 with s2.
  // Owning nothing is still an answer, so one delivery with two empty lists is expected, which
  // joins to "|".
  const Case cases[] = {
      {"no owned purchases: two empty lists", {}, "|"},
      {"two owned purchases in order", {{"d1", "s1"}, {"d2", "s2"}}, "d1,d2|s1,s2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p = SignedIn();
    p.huawei.ownedPurchases = c.owned;
    SetUpPhone(p);
    Run("hw:SupplementOrder()");
    EXPECT_THAT(RecordsWith("OwnedPurchasesReq"), ElementsAre("OwnedPurchasesReq.setPriceType(0)"));
    Settle();
    // Anything other than exactly one delivery gives "none", so a missing answer cannot pass for
    // two empty lists.
    Run(R"(
      got = #orders == 1 and (table.concat(orders[1].data, ",") .. "|" .. table.concat(orders[1].sigs, ",")) or "none"
    )");
    EXPECT_EQ(Global<std::string>("got"), c.want);
  }
}

TEST_F(HuaweiTest, QueryAndRecoveryFailuresOnlyLog) {
  DeviceProfile p = SignedIn();
  p.huawei.signedIn = false;  // the store refuses the owned purchases of no account
  SetUpPhone(p);
  Run("hw:SupplementOrder()");
  Settle();
  EXPECT_THAT(log_->Texts(), ElementsAre("this is false"));
  // A failure delivers nothing at all, not even empty lists, so a script can tell it from an
  // account without purchases only by the missing callback.
  Run("n = #orders");
  EXPECT_EQ(Global<int>("n"), 0);
}

TEST_F(HuaweiTest, JavaListConversions) {
  // Builds a Java list of ProductInfo objects; each item's three texts are the product ID, the
  // price and the currency, in the constructor's order.
  auto products = [](std::vector<std::array<const char*, 3>> items) {
    JavaObject list = JavaObject::New("java.util.ArrayList");
    for (const auto& i : items)
      list.Call<bool>("add",
                      JavaObject::New("com.huawei.hms.iap.entity.ProductInfo", i[0], i[1], i[2]));
    return list;
  };
  auto& helper = *Global<HuaWeiSDKHelper*>("hw");
  struct Case {
    const char* name;
    std::vector<std::array<const char*, 3>> items;
    const char* lookFor;
    std::optional<std::string> price;
  };
  // In the first case the prices for "a" are 1 and 3, and the lookup stops at the first match and
  // returns "1", while GetProductlist keeps all three entries. IDs are compared exactly, so "gems"
  // does not find "Gems" and the result is nullopt, not an empty text.
  const Case cases[] = {
      {"two products of one id: the first's price",
       {{"a", "1", "EUR"}, {"b", "2", "EUR"}, {"a", "3", "EUR"}},
       "a",
       "1"},
      {"a later match", {{"a", "1", "EUR"}, {"b", "2", "USD"}}, "b", "2"},
      {"case matters", {{"Gems", "1", "EUR"}}, "gems", std::nullopt},
      {"an empty list", {}, "a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JavaObject list = products(c.items);
    EXPECT_EQ(helper.GetProductPrice(list, c.lookFor), c.price);
    const auto maps = helper.GetProductlist(list);
    // An ASSERT, because the loop below indexes both lists with the same i.
    ASSERT_EQ(maps.size(), c.items.size());
    for (size_t i = 0; i < maps.size(); ++i)
      EXPECT_EQ(maps[i], (std::map<std::string, std::string>{{"productId", c.items[i][0]},
                                                             {"price", c.items[i][1]},
                                                             {"Currency", c.items[i][2]}}));
  }
  JavaObject texts = JavaObject::New("java.util.ArrayList");
  // The empty text in the middle has to keep its place: dropping it would shift later entries in
  // lists that are matched by position.
  for (const char* t : {"x", "", "z"}) texts.Call<bool>("add", t);
  EXPECT_THAT(helper.PurchaseDataToListString(texts), ElementsAre("x", "", "z"));
  EXPECT_THAT(helper.SignatureToListString(JavaObject::New("java.util.ArrayList")), IsEmpty());
}

// The simulator hands scripts the store's own Java lists (through the activity), so a
// script can run every list conversion on real lists, end to end.
TEST_F(HuaweiTest, ScriptsConvertTheStoresJavaListsFromTheSimulator) {
  DeviceProfile p = SignedIn();
  p.huawei.ownedPurchases = {{"d1", "s1"}, {"d2", "s2"}};
  SetUpPhone(p);
  // The script reuses the global name products for a text, which replaces the fixture's recording
  // table; that works here because no product query is made. A price that is not found reaches Lua
  // as nil, and tostring turns it into the text "nil" so that it can be read back as a string. The
  // conversions return directly, so no Settle is needed.
  Run(R"(
    local act = AndroidHelper.GetCurrentActivity()
    local list = JniHelper.JavaObjectCallFunc(act, "simulatedProductInfoList", {})
    local maps = hw:GetProductlist(list)
    local ids = {}
    for _, m in ipairs(maps) do ids[#ids + 1] = m.productId .. "=" .. m.price .. " " .. m.Currency end
    products = table.concat(ids, ",")
    price = hw:GetProductPrice(list, "gems_500")
    missing = tostring(hw:GetProductPrice(list, "nothing"))
    data = table.concat(hw:PurchaseDataToListString(JniHelper.JavaObjectCallFunc(act, "simulatedOwnedPurchaseData", {})), ",")
    sigs = table.concat(hw:SignatureToListString(JniHelper.JavaObjectCallFunc(act, "simulatedOwnedPurchaseSignatures", {})), ",")
  )");
  EXPECT_EQ(Global<std::string>("products"), "gems_100=0.99 EUR,gems_500=3.99 EUR,pass=9.99 USD");
  EXPECT_EQ(Global<std::string>("price"), "3.99");
  EXPECT_EQ(Global<std::string>("missing"), "nil");
  EXPECT_EQ(Global<std::string>("data"), "d1,d2");
  EXPECT_EQ(Global<std::string>("sigs"), "s1,s2");
}

}  // namespace
}  // namespace eh::sdk::testing
