#include "builder.h"

#include "section.h"

namespace AiReport {

QJsonObject Builder::MethodSection() const
{
    return Section(Text("How this result was produced", "Como este resultado foi obtido", "Cómo se obtuvo este resultado"),
                   {}, {}, {});
}

}  // namespace AiReport
