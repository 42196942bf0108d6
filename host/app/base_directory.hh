#pragma once
// The folders a page may name as `baseDir` or `directory`, by the host's numbers.

namespace host {

enum class BaseDirectory : int { Temp = 12, AppData = 14 };

}  // namespace host
