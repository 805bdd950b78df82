#pragma once

#include <string_view>

namespace refresh {

/// Why a refresh failed, as far as the page showed it.
enum class FailReason {
    None,
    NotFound, ///< nothing on the page to click by the key
    NoAnswer, ///< the page did not answer in time
    NoEffect, ///< the page did not answer the click
    LoggedOut, ///< the page asks for a login
    Covered, ///< another element lies over the button, which a person's click would hit
    StillLoading, ///< nothing to click yet on a page that has not finished loading
};

/// The reason in words, for the person; empty for None.
inline std::u16string_view failReasonText(FailReason reason)
{
    switch (reason) {
    case FailReason::None:
        return {};
    case FailReason::NotFound:
        return u"网页上没有找到要点击的按钮";
    case FailReason::NoAnswer:
        return u"网页没有回应";
    case FailReason::NoEffect:
        return u"点击后网页没有反应";
    case FailReason::LoggedOut:
        return u"需要重新登录";
    case FailReason::Covered:
        return u"按钮被网页上的其他内容挡住";
    case FailReason::StillLoading:
        return u"网页一直没有加载完，按钮还没有出现";
    }
    return {};
}

} // namespace refresh
