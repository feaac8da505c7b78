#pragma once
// The local models as the state record shows them: the machine they are judged against, the
// catalogue's models with their files and how each fits, and the model chosen for each job.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::api {

enum class Backend { metal, vulkan, cpu };
BOOST_DESCRIBE_ENUM(Backend, metal, vulkan, cpu)

struct Hardware {
    bool mac = false;
    bool apple_silicon = false;
    float ram_gb = 0;
    std::optional<float> gpu_gb;
    Backend backend = Backend::cpu;
    bool operator==(const Hardware&) const = default;
};
BOOST_DESCRIBE_STRUCT(Hardware, (), (mac, apple_silicon, ram_gb, gpu_gb, backend))

// A model of the catalogue and one of its quantisations.
struct Choice {
    std::string id;
    std::string quant;
    bool operator==(const Choice&) const = default;
};
BOOST_DESCRIBE_STRUCT(Choice, (), (id, quant))

// One model job ("speech", "language") and its choice; `custom` when the user left the
// recommendation.
struct JobView {
    std::string job;
    Choice recommended;
    Choice chosen;
    bool custom = false;
    bool operator==(const JobView&) const = default;
};
BOOST_DESCRIBE_STRUCT(JobView, (), (job, recommended, chosen, custom))

enum class ModelKind { speech, vad, llm };
BOOST_DESCRIBE_ENUM(ModelKind, speech, vad, llm)

// How a model file fits this machine, with the sizes that make it slow or too large.
struct Fits {
    bool operator==(const Fits&) const = default;
};
BOOST_DESCRIBE_STRUCT(Fits, (), ())
struct MaySlow {
    float need_gb = 0;
    float gpu_gb = 0;  // 0: the model runs wholly on the processor
    bool operator==(const MaySlow&) const = default;
};
BOOST_DESCRIBE_STRUCT(MaySlow, (), (need_gb, gpu_gb))
struct TooLarge {
    float need_gb = 0;
    float ram_gb = 0;
    bool operator==(const TooLarge&) const = default;
};
BOOST_DESCRIBE_STRUCT(TooLarge, (), (need_gb, ram_gb))
using Fit = std::variant<Fits, MaySlow, TooLarge>;

struct FileView {
    std::string quant;
    std::uint64_t size = 0;
    Fit fit;
    bool installed = false;
    std::optional<float> progress;  // while it downloads
    std::optional<std::string> error;
    bool operator==(const FileView&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileView, (), (quant, size, fit, installed, progress, error))

struct ModelView {
    std::string id;
    ModelKind kind = ModelKind::llm;
    std::string name;
    std::string license;
    std::string notice;
    std::vector<std::string> languages;
    std::vector<FileView> files;  // one per quantisation
    bool operator==(const ModelView&) const = default;
};
BOOST_DESCRIBE_STRUCT(ModelView, (), (id, kind, name, license, notice, languages, files))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::Hardware> {
    static constexpr FieldOption fields[] = {
        {.member = "mac", .required = true},
        {.member = "apple_silicon", .required = true},
        {.member = "ram_gb", .required = true},
        {.member = "backend", .required = true},
    };
};
template <>
struct Options<api::Choice> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}, {.member = "quant", .required = true}};
};
template <>
struct Options<api::JobView> {
    static constexpr FieldOption fields[] = {
        {.member = "job", .required = true},
        {.member = "recommended", .required = true},
        {.member = "chosen", .required = true},
        {.member = "custom", .required = true},
    };
};
template <>
struct Options<api::ModelKind> {
    static constexpr std::string_view name = "Kind";
};
template <>
struct Options<api::MaySlow> {
    static constexpr std::string_view name = "variant Fit::MaySlow";
    static constexpr FieldOption fields[] = {{.member = "need_gb", .required = true}, {.member = "gpu_gb", .required = true}};
};
template <>
struct Options<api::TooLarge> {
    static constexpr std::string_view name = "variant Fit::TooLarge";
    static constexpr FieldOption fields[] = {{.member = "need_gb", .required = true}, {.member = "ram_gb", .required = true}};
};
template <>
struct Options<api::Fit> {
    static constexpr std::string_view name = "Fit";
    static constexpr std::string_view tag = "fit";
    static constexpr std::string_view names[] = {"fits", "maySlow", "tooLarge"};
};
template <>
struct Options<api::FileView> {
    static constexpr FieldOption fields[] = {
        {.member = "quant", .required = true},
        {.member = "size", .required = true},
        {.member = "fit", .required = true},
        {.member = "installed", .required = true},
        {.member = "progress", .omit_default = true},
        {.member = "error", .omit_default = true},
    };
};
template <>
struct Options<api::ModelView> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},      {.member = "kind", .required = true},
        {.member = "name", .required = true},    {.member = "license", .required = true},
        {.member = "notice", .required = true},  {.member = "languages", .required = true},
        {.member = "files", .required = true},
    };
};

} // namespace wyvel::codec
