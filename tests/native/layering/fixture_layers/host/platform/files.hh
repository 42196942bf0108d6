#pragma once
#include "host/base/result.hh"
#include "host/app/context.hh"
