// Record sizes and the live list of conversions.
#include <gtest/gtest.h>

#include <cstddef>

#include "color/engine/conversion_handle.h"
#include "ctkit/color.h"

namespace cc = ctkit::color;

TEST(Records, SizesAndFieldOrder) {
  EXPECT_EQ(sizeof(CmykOptions), 12u);
  EXPECT_EQ(sizeof(LabOptions), 32u);
  EXPECT_EQ(sizeof(ConversionHandle), 872u);
  EXPECT_EQ(offsetof(LabOptions, lOffset), 8u);
  EXPECT_EQ(offsetof(LabOptions, bRange), 28u);
  EXPECT_EQ(offsetof(CmykOptions, BlackRatio), 4u);
  EXPECT_EQ(offsetof(WhitePoint, x), 8u);
  EXPECT_LT(offsetof(ConversionParams, tableFileName), offsetof(ConversionParams, cmykOptions));
  EXPECT_LT(offsetof(ConversionParams, enabledMethods), offsetof(ConversionParams, tableConfirm));
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(ConversionParams), 820u);
    EXPECT_EQ(sizeof(YuvLayout), 40u);
  }
}

TEST(LiveList, ValidityIsByAddressInTheList) {
  cc::LiveList list{nullptr, nullptr};
  ConversionHandle handles[3]{};
  cc::ConversionNode nodes[3]{};
  for (int i = 0; i < 3; ++i) {
    handles[i].size = CT_CONVERSION_HANDLE_SIZE;
    nodes[i].handle = &handles[i];
    cc::LiveListAppend(list, &nodes[i]);
  }
  EXPECT_EQ(list.head, &nodes[0]);
  EXPECT_EQ(list.tail, &nodes[2]);
  for (const auto& h : handles) EXPECT_TRUE(cc::IsLiveConversion(list, &h));

  // A copy at another address is not a live conversion.
  ConversionHandle copy = handles[1];
  EXPECT_FALSE(cc::IsLiveConversion(list, &copy));
  // Nor is one whose size field is wrong.
  handles[2].size = 871;
  EXPECT_FALSE(cc::IsLiveConversion(list, &handles[2]));
  EXPECT_FALSE(cc::IsLiveConversion(list, nullptr));

  // Unlinking the middle keeps the order; a second release finds nothing.
  cc::LiveListUnlink(list, &nodes[1]);
  EXPECT_EQ(list.head->next, &nodes[2]);
  EXPECT_EQ(list.tail->previous, &nodes[0]);
  EXPECT_EQ(cc::LiveListFind(list, &handles[1]), nullptr);
  cc::LiveListUnlink(list, &nodes[0]);
  cc::LiveListUnlink(list, &nodes[2]);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}
