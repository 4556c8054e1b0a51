#include "protocol/ReplyDecoder.h"

#include <charconv>

namespace ktm {

namespace {

constexpr int kSensorFailure = -2048;

// Tenths of a degree in the shortest decimal form: 234 -> "23.4", 230 -> "23", -5 -> "-0.5".
std::string tenths(float value)
{
    const double v = static_cast<double>(value) / 10.0;
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::string();
}

class Reader {
public:
    explicit Reader(ByteView frame) : frame_(frame) {}
    bool reaches(std::size_t pos) const { return pos < frame_.size(); }
    std::uint8_t at(std::size_t pos) const { return frame_[pos]; }
    unsigned word(std::size_t high) const { return frame_[high] * 256u + frame_[high + 1]; }

private:
    ByteView frame_;
};

// Out of line: GCC 12 reports a false maybe-uninitialized when this inlines into a variant move.
[[gnu::noinline]] void add(DecodeResult& out, Field field, FieldUpdate::Value value)
{
    out.updates.push_back(FieldUpdate{field, std::move(value)});
}

void selectPosition(DecodeResult& out, Field field, const Reader& r)
{
    if (!r.reaches(4)) return;
    const int pos = r.at(4);
    if (pos < InfoOf(field).listEntries) add(out, field, ListPosition{pos});
}

void showText(DecodeResult& out, Field field, std::string text) { add(out, field, std::move(text)); }

}  // namespace

DecodeResult DecodeReply(ByteView frame, int PendingRequest, std::uint16_t resetGuard)
{
    DecodeResult out;
    const Reader r(frame);
    if (r.reaches(1) && (r.at(1) & 0x80) != 0) {
        out.exception = true;
        // addr, function | 0x80, code, CRC low, CRC high
        if (frame.size() >= 5) out.exceptionCode = r.at(2);
        return out;
    }

    float DecodedValue = 0;
    switch (PendingRequest) {
        case 2:
            if (!r.reaches(4)) break;
            byte_to_Integer(DecodedValue, r.at(3), r.at(4));
            showText(out, Field::CH1,
                     DecodedValue == kSensorFailure ? std::string("错误") : tenths(DecodedValue));
            break;
        case 7:
            if (r.reaches(5) && r.at(4) == (resetGuard >> 8) && r.at(5) == (resetGuard & 0xFF)) {
                out.resetConfirmed = true;
            }
            break;
        case 8:
            if (r.reaches(4)) showText(out, Field::random_ID, std::to_string(r.word(3)));
            break;
        case 9:
            if (r.reaches(4)) showText(out, Field::fhGPRSaddr, std::to_string(r.word(3)));
            break;
        case 10:
            selectPosition(out, Field::bt, r);
            break;
        case 31:
            if (!r.reaches(4)) break;
            byte_to_Integer(DecodedValue, r.at(3), r.at(4));
            showText(out, Field::just1, tenths(DecodedValue));
            break;
        case 32:
            if (r.reaches(4)) showText(out, Field::zhsj, std::to_string(r.at(4)));
            break;
        case 33:
        case 35:
            if (r.reaches(4)) {
                const Field f = PendingRequest == 33 ? Field::LEDEN : Field::autosenden;
                add(out, f, FillColour{r.at(4) * 255u});
            }
            break;
        case 34:
            selectPosition(out, Field::LEDMS, r);
            break;
        case 36:
            selectPosition(out, Field::protocol, r);
            break;
        case 37:
            if (r.reaches(4)) showText(out, Field::SNEDTIME, std::to_string(r.at(4)));
            break;
        case 50:
            selectPosition(out, Field::usart_stop, r);
            break;
        case 51:
            selectPosition(out, Field::usart_PS, r);
            break;
        case 52:
            selectPosition(out, Field::sensor_TYPE, r);
            break;
        default:
            break;
    }
    return out;
}

std::string ModbusExceptionText(std::uint8_t code)
{
    switch (code) {
        case 0x01:
            return "非法功能";
        case 0x02:
            return "非法数据地址";
        case 0x03:
            return "非法数据值";
        case 0x04:
            return "从站设备故障";
        case 0x05:
            return "确认";
        case 0x06:
            return "从站设备忙";
        case 0x08:
            return "存储奇偶性差错";
        case 0x0A:
            return "网关路径不可用";
        case 0x0B:
            return "网关目标设备响应失败";
        default:
            return "未知异常";
    }
}

}  // namespace ktm
