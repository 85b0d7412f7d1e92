#include "TessalineProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, AnswersItsName)
{
    TessalineProcessor processor;
    EXPECT_EQ (processor.getName(), "Tessaline");
}
